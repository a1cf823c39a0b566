// The filter language: the parser on its own, then the text as a dataset's filter over a few
// rows, with and without an index, so that the filtered view, its counts and locate run too.
//
// Input: one option byte (bit 0: order by CODPRO; bit 1: order by the DEFAULT_ORDER index of a
// descending index; bit 2: filter set while closed), then the filter text in UTF-8.

#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "data/dataset/FilterExpression.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace cotacao;
using namespace cotacao::data;

FieldDef field(const char *name, FieldType type, int size = 0)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    return def;
}

void fill(ClientDataSet &dataSet)
{
    struct Row
    {
        QVariant codCotacao;
        int codPro;
        double preco;
        const char *obs;
    };
    const Row rows[] = {
        {9001, 101, 24.9, "a"},       {9001, 104, 0.0, "b"},         {9002, 101, 3.5, nullptr},
        {QVariant(), -7, 1e300, "d"}, {9001, 2147483647, -0.0, "e"},
    };
    for (const Row &row : rows) {
        dataSet.append();
        dataSet.setValue(QStringLiteral("CODCOTACAO"), row.codCotacao);
        dataSet.setValue(QStringLiteral("CODPRO"), row.codPro);
        dataSet.setValue(QStringLiteral("PRECO"), row.preco);
        if (row.obs)
            dataSet.setValue(QStringLiteral("OBS"), QString::fromLatin1(row.obs));
        dataSet.post();
    }
}

void parseAlone(const QString &text)
{
    const QStringList names{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO"), QStringLiteral("PRECO")};
    try {
        const detail::FilterExpression expression = detail::parseFilter(text, [&](QStringView name) {
            for (int i = 0; i < names.size(); ++i)
                if (name.compare(names.at(i), Qt::CaseInsensitive) == 0)
                    return i;
            return -1;
        });
        for (const detail::FilterTerm &term : expression.terms)
            if (term.field < 0 || term.field >= names.size())
                std::abort(); // a term naming no field
    } catch (const Error &) {
    }
}

void filterRows(const QString &text, uint8_t options)
{
    ClientDataSet dataSet(QStringLiteral("cdsFuzz"));
    dataSet.addField(field("CODCOTACAO", FieldType::Integer));
    dataSet.addField(field("CODPRO", FieldType::Integer));
    dataSet.addField(field("PRECO", FieldType::Float));
    dataSet.addField(field("OBS", FieldType::Text, 10));
    if (options & 4) {
        try {
            dataSet.setFilter(text);
            dataSet.setFiltered(true);
        } catch (const Error &) {
        }
    }
    try {
        dataSet.createDataSet(); // a bad filter set while closed fails here
        fill(dataSet);
        if (options & 1)
            dataSet.setIndexFieldNames(QStringLiteral("CODPRO"));
        if (options & 2) {
            dataSet.addIndex(QStringLiteral("idxDesc"), QStringLiteral("PRECO;CODPRO"), IndexDescending);
            dataSet.setIndexName(QStringLiteral("idxDesc"));
        }
        dataSet.setFilter(text);
        dataSet.setFiltered(true);
    } catch (const Error &) {
        return;
    }
    const int count = dataSet.recordCount();
    if (count < 0 || count > 5)
        std::abort();
    int seen = 0;
    for (dataSet.first(); !dataSet.eof(); dataSet.next())
        ++seen;
    if (seen != count)
        std::abort(); // the view's count and its rows disagree
    dataSet.locate(QStringLiteral("CODPRO"), 101);
    dataSet.setFiltered(false);
    if (dataSet.recordCount() != 5)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    parseAlone(text);
    filterRows(text, data[0]);
    return 0;
}
