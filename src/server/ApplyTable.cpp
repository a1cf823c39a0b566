#include "ChangeList.h"

namespace cotacao::server {

namespace {

using data::Change;
using data::FieldType;

// The entry of a map that the server reads for a column: the first whose name matches.
const QVariant *lookup(const QVariantMap &map, const char *column)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
            return &it.value();
    return nullptr;
}

ChangeValue valueOf(const QVariant *variant, QByteArray &texts)
{
    ChangeValue value;
    if (!variant)
        return value;
    if (variant->isNull()) {
        value.type = ChangeValue::Type::Null;
    } else if (variant->typeId() == QMetaType::Int) {
        value.type = ChangeValue::Type::Integer;
        value.integer = variant->toInt();
    } else if (variant->typeId() == QMetaType::Double) {
        value.type = ChangeValue::Type::Double;
        value.number = variant->toDouble();
    } else if (variant->typeId() == QMetaType::QString) {
        const QByteArray utf8 = variant->toString().toUtf8();
        value.type = ChangeValue::Type::Text;
        value.textOffset = texts.size();
        value.textSize = qint32(utf8.size());
        texts.append(utf8);
    } else {
        value.type = ChangeValue::Type::Other;
    }
    return value;
}

} // namespace

const ApplyColumn &ApplyTable::column(qsizetype index) const
{
    return index < keys.size() ? keys.at(index) : written.at(index - keys.size());
}

qsizetype ApplyTable::indexOfAscii(const char *name, qsizetype size) const
{
    for (qsizetype i = 0; i < columnCount(); ++i) {
        const QByteArray &candidate = lowerNames.at(i);
        if (candidate.size() != size)
            continue;
        // Column names are letters only: a byte matches a letter exactly when it is that
        // letter in either case, which setting the case bit tells.
        qsizetype c = 0;
        while (c < size && (name[c] | 0x20) == candidate.at(c))
            ++c;
        if (c == size)
            return i;
    }
    return -1;
}

namespace {

ApplyTable withLowerNames(ApplyTable table)
{
    for (qsizetype i = 0; i < table.columnCount(); ++i)
        table.lowerNames.append(QByteArray(table.column(i).name).toLower());
    return table;
}

} // namespace

const ApplyTable &applyTableOf(ProviderId provider)
{
    static const ApplyTable items = withLowerNames({"CotacaoFornecedorProd",
                                  {{"CodCotacao", FieldType::Integer, 0, true}, {"CodPro", FieldType::Integer, 0, true}},
                                  {{"Qtd", FieldType::Integer, 0, true},
                                   {"Preco", FieldType::Float, 0, true},
                                   {"Observacao", FieldType::Text, 200, false}},
                                  true});
    static const ApplyTable offers = withLowerNames({"CotacaoOferta",
                                   {{"CodCotacao", FieldType::Integer, 0, true},
                                    {"CodPro", FieldType::Integer, 0, true},
                                    {"CodOferta", FieldType::Integer, 0, true}},
                                   {{"CodProFabr", FieldType::Text, 20, true},
                                    {"Fabricante", FieldType::Text, 40, true},
                                    {"Valor", FieldType::Float, 0, true},
                                    {"Estoque", FieldType::Float, 0, false}},
                                   false});
    return provider == ProviderId::Ofertas ? offers : items;
}

ChangeList::ChangeList(const ApplyTable &table)
    : m_keyCount(table.keys.size())
    , m_columnCount(table.columnCount())
{
}

ChangeList ChangeList::fromChanges(const ApplyTable &table, const QList<Change> &changes)
{
    ChangeList list(table);
    list.reserve(changes.size());
    for (const Change &change : changes) {
        ChangeValue *cells = list.append(change.kind);
        for (qsizetype k = 0; k < list.m_keyCount; ++k)
            cells[k] = valueOf(lookup(change.key, table.keys.at(k).name), list.m_texts);
        for (qsizetype c = 0; c < list.m_columnCount; ++c)
            cells[list.m_keyCount + c] = valueOf(lookup(change.values, table.column(c).name), list.m_texts);
    }
    return list;
}

const ChangeValue &ChangeList::keyValue(qsizetype change, qsizetype keyColumn) const
{
    return m_values.at(change * stride() + keyColumn);
}

const ChangeValue &ChangeList::value(qsizetype change, qsizetype column) const
{
    return m_values.at(change * stride() + m_keyCount + column);
}

ChangeValue *ChangeList::append(Change::Kind kind)
{
    m_kinds.append(kind);
    const qsizetype first = m_values.size();
    m_values.resize(first + stride());
    return m_values.data() + first;
}

void ChangeList::reserve(qsizetype changes)
{
    m_kinds.reserve(changes);
    m_values.reserve(changes * stride());
}

} // namespace cotacao::server
