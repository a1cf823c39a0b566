/*
 * Converts between the price spreadsheet and CSV. Reading decodes the bytes, tries the header with
 * each separator, splits the whole text with the one that fits and stores the fields as text
 * cells. Writing turns items into records under the same captions, always with semicolons and
 * decimal commas.
 */
#include "PriceSheetCsv.h"

#include "CsvText.h"
#include "SemicolonCsv.h"
#include "SheetDump.h"

#include "data/Error.h"
#include "data/Windows1252.h"

#include <QStringDecoder>

namespace cotacao::sheet {

namespace {

// The sheet holds rows 1 to 65536, as an Excel 97-2003 one does.
constexpr qsizetype MaxRows = 0x10000;
// Together with MaxRows this keeps the zero-based indexes within the quint16 that putRecord casts
// to.
constexpr qsizetype MaxColumns = 0x100;

const QByteArray Utf8Bom("\xEF\xBB\xBF");

// A byte order mark settles the encoding. Without one, strict UTF-8 is tried first, because
// accented Windows-1252 text seldom forms valid UTF-8: "ço" is E7 6F, and 6F cannot follow E7.
QString decodeCsv(const QByteArray &bytes)
{
    if (bytes.startsWith(Utf8Bom))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(Utf8Bom.size()));
    // Stateless makes a sequence cut off at the end of the data count as an error too. hasError
    // means something only after the decoding into `text`.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return data::windows1252::decode(bytes);
}

// Case and outer blanks are ignored. Fields beyond the seventh are accepted if blank, as in a
// header ending in ";;".
bool isHeader(const QStringList &fields)
{
    const QStringList &captions = priceSheetCaptions();
    if (fields.size() < captions.size())
        return false;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString field = fields[i].trimmed();
        if (i < captions.size() ? field.compare(captions[i], Qt::CaseInsensitive) != 0 : !field.isEmpty())
            return false;
    }
    return true;
}

bool headerSeparatedBy(const QString &text, QChar separator)
{
    try {
        // Only the first record is split for the probe. An error here means that this separator
        // does not fit, so the other still gets its turn.
        const QList<CsvRecord> first = splitCsv(text, separator, 1);
        return !first.isEmpty() && isHeader(first.first().fields);
    } catch (const Error &) {
        return false;
    }
}

// The attribute lets separatorOf end with this call and no return value.
[[noreturn]] void throwBadHeader()
{
    throw Error(QStringLiteral("O arquivo CSV não tem o cabeçalho esperado: %1.").arg(priceSheetCaptions().join(u';')));
}

QChar separatorOf(const QString &text)
{
    for (const QChar separator : {QChar(u';'), QChar(u',')}) {
        if (headerSeparatedBy(text, separator))
            return separator;
    }
    throwBadHeader();
}

void putRecord(Sheet &sheet, const CsvRecord &record, qsizetype row)
{
    if (record.fields.size() > MaxColumns)
        throw Error(QStringLiteral("A linha %1 do arquivo CSV tem campos demais (%2; no máximo %3).")
                        .arg(record.line)
                        .arg(record.fields.size())
                        .arg(MaxColumns));
    for (qsizetype c = 0; c < record.fields.size(); ++c) {
        // Empty fields leave no cell, but the column index still advances, so later fields keep
        // their place.
        if (!record.fields[c].isEmpty())
            sheet.put(quint16(row), quint16(c), 0, CellValue::fromText(record.fields[c]));
    }
}

// Texts pass through csvField for quoting; the numbers do not. A missing number gives an empty
// field.
QStringList csvRecord(const PriceRow &item)
{
    return {csvField(item.codProFabr),
            csvField(item.descDescPro),
            csvField(item.desFabr),
            item.qtd ? QString::number(*item.qtd) : QString(),
            item.preco ? commaDecimal(*item.preco) : QString(),
            csvField(item.cna),
            csvField(item.observacao)};
}

} // namespace

Workbook readPriceSheetCsv(const QByteArray &bytes)
{
    const QString text = decodeCsv(bytes);
    const QChar separator = separatorOf(text);
    const QList<CsvRecord> records = splitCsv(text, separator);
    // The count includes the header, which is stored as row 0 like any other record.
    if (records.size() > MaxRows)
        throw Error(QStringLiteral("O arquivo CSV tem linhas demais (%1; no máximo %2).").arg(records.size()).arg(MaxRows));
    Sheet sheet(QStringLiteral("Planilha"), nullptr);
    // Prices stay text here, so the separator found is what tells how their decimals are to be
    // read.
    sheet.setTextDecimalStyle(separator == u';' ? CommaDecimals : PointDecimals);
    for (qsizetype r = 0; r < records.size(); ++r)
        putRecord(sheet, records[r], r);
    sheet.finish();
    std::vector<Sheet> sheets;
    sheets.push_back(std::move(sheet));
    return Workbook(std::move(sheets));
}

QByteArray writePriceSheetCsv(const QList<PriceRow> &items)
{
    QList<QStringList> records{priceSheetCaptions()};
    for (const PriceRow &item : items)
        records.append(csvRecord(item));
    return semicolonCsv(records);
}

} // namespace cotacao::sheet
