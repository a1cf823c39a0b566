/*
 * Sets journal entries against the items and offers now loaded, and words the differences for the
 * user. held answers for one entry whether its change is already there; details writes a line per
 * entry with the typed values beside the loaded ones. Both find their data through rowsOf and
 * rowOf, which choose dataset and row by whether the entry has an offer number. Rows are searched
 * in the current view, so a filter left on makes a row look gone and a deletion look done. The
 * class keeps references: both datasets must outlive it.
 */
#include "WaitingChanges.h"

#include "data/ClientDataSet.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace cotacao::app {

namespace {

using journal::JournalEntry;

const QString kCodPro = QStringLiteral("CODPRO");
const QString kCodOferta = QStringLiteral("CODOFERTA");
const QString kCodProFabr = QStringLiteral("CODPROFABR");

bool isNumber(const QVariant &value)
{
    // An invalid variant, such as a value that is missing, falls to the default and is not a
    // number.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// A price sent as 12.5 comes back as 12.5 or 12.50: numbers compare by value, texts by text
// (a remark never given and an empty one are the same).
bool sameValue(const QVariant &sent, const QVariant &now)
{
    // One numeric side is enough: 12.5 against the text "12.50" is compared by value.
    if (isNumber(sent) || isNumber(now)) {
        // Null converts to 0.0, so without this test a price left empty would equal a price of 0.
        if (sent.isNull() != now.isNull())
            return false;
        // The tolerance absorbs binary rounding: 0.1 + 0.2 and 0.3 are not equal as doubles, yet
        // count as the same here.
        return std::abs(sent.toDouble() - now.toDouble()) < 1e-9;
    }
    return sent.toString() == now.toString();
}

QString label(const QString &column)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("PRECO"), QStringLiteral("preço")},
        {QStringLiteral("OBSERVACAO"), QStringLiteral("observação")},
        {QStringLiteral("VALOR"), QStringLiteral("valor")},
        {QStringLiteral("CODPROFABR"), QStringLiteral("cód. fabricante")},
        {QStringLiteral("FABRICANTE"), QStringLiteral("fabricante")},
        {QStringLiteral("ESTOQUE"), QStringLiteral("estoque")},
    };
    // A column without a label of its own is shown by its name in lower case.
    return labels.value(column.toUpper(), column.toLower());
}

// What the supplier types: an item's price and remark, an offer's every value but its key.
bool typed(const data::ClientDataSet &dataSet, const QString &column, const data::ClientDataSet &items)
{
    const QString name = column.toUpper();
    // The datasets are told apart by address, so `dataSet` has to be the very object passed as
    // `items`; a copy would be judged by the offers' rule.
    if (&dataSet == &items)
        return name == QLatin1String("PRECO") || name == QLatin1String("OBSERVACAO");
    return name != QLatin1String("CODCOTACAO") && name != kCodPro && name != kCodOferta;
}

} // namespace

WaitingChanges::WaitingChanges(const data::ClientDataSet &items, const data::ClientDataSet &offers)
    : m_items(items)
    , m_offers(offers)
{
}

// The offers' view is the whole dataset here: the caller lifts the side panel's filter.
int WaitingChanges::itemRow(int codPro) const
{
    const int column = m_items.fieldIndex(kCodPro);
    for (int row = 0; row < m_items.viewRowCount(); ++row) {
        if (m_items.valueAt(row, column).toInt() == codPro)
            return row;
    }
    // Callers test for a negative row to learn that the item is not there.
    return -1;
}

int WaitingChanges::offerRow(int codPro, int codOferta) const
{
    const int product = m_offers.fieldIndex(kCodPro);
    const int number = m_offers.fieldIndex(kCodOferta);
    for (int row = 0; row < m_offers.viewRowCount(); ++row) {
        // Both numbers must match: offer 2 of product 101 is not taken for offer 2 of product 102.
        if (m_offers.valueAt(row, product).toInt() == codPro && m_offers.valueAt(row, number).toInt() == codOferta)
            return row;
    }
    return -1;
}

const data::ClientDataSet &WaitingChanges::rowsOf(const JournalEntry &entry) const
{
    // Must choose by the same test as rowOf, or a row number of one dataset would be used in the
    // other.
    return entry.codOferta ? m_offers : m_items;
}

int WaitingChanges::rowOf(const JournalEntry &entry) const
{
    return entry.codOferta ? offerRow(entry.codPro, *entry.codOferta) : itemRow(entry.codPro);
}

bool WaitingChanges::held(const JournalEntry &entry) const
{
    const int row = rowOf(entry);
    // Comes before the general test for a missing row, because for a deletion the missing row is
    // the wanted result, while for an insertion or alteration it means the change is not there.
    if (entry.kind == data::Change::Kind::Delete)
        return row < 0;
    if (row < 0)
        return false;
    const data::ClientDataSet &dataSet = rowsOf(entry);
    for (auto value = entry.values.cbegin(); value != entry.values.cend(); ++value) {
        const int column = dataSet.fieldIndex(value.key());
        // A column the dataset does not have is passed over. All the others count, also those that
        // describe leaves out of the text.
        if (column >= 0 && !sameValue(value.value(), dataSet.valueAt(row, column)))
            return false;
    }
    return true;
}

QString WaitingChanges::itemCode(int codPro) const
{
    const int row = itemRow(codPro);
    const int column = m_items.fieldIndex(kCodProFabr);
    // Without a row, a column or a code the product number stands in, so each line still names its
    // item.
    const QString code = row >= 0 && column >= 0 ? m_items.valueAt(row, column).toString() : QString();
    return code.isEmpty() ? QString::number(codPro) : code;
}

QString WaitingChanges::describe(const data::ClientDataSet &dataSet, const QVariantMap &values) const
{
    QStringList parts;
    // The map runs in key order, so OBSERVACAO comes before PRECO whatever was typed first.
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        if (!typed(dataSet, value.key(), m_items))
            continue;
        const int column = dataSet.fieldIndex(value.key());
        // Formatting through the dataset makes typed and loaded values read alike, so a difference
        // in the line is one of value and not of notation.
        const QString text = column >= 0 ? dataSet.formatValue(column, value.value()) : value.value().toString();
        // Both texts go into a single arg call, which replaces in one pass: a remark containing
        // "%2" stays as typed instead of being filled in.
        parts.append(QStringLiteral("%1 %2").arg(label(value.key()), text.isEmpty() ? QStringLiteral("vazio") : text));
    }
    return parts.join(QStringLiteral(", "));
}

QString WaitingChanges::describeRow(const data::ClientDataSet &dataSet, int viewRow, const QVariantMap &values) const
{
    // Takes the loaded values under the entry's own keys, so that describe names the same columns
    // in the same order on both sides of the line.
    QVariantMap now;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const int column = dataSet.fieldIndex(value.key());
        if (column >= 0)
            now.insert(value.key(), dataSet.valueAt(viewRow, column));
    }
    return describe(dataSet, now);
}

QString WaitingChanges::details(const QList<JournalEntry> &pending) const
{
    QStringList lines;
    for (const JournalEntry &entry : pending) {
        const bool deletion = entry.kind == data::Change::Kind::Delete;
        const QString what = entry.codOferta ? QStringLiteral("oferta %1").arg(*entry.codOferta) : QStringLiteral("item");
        const data::ClientDataSet &dataSet = rowsOf(entry);
        const int row = rowOf(entry);
        // From here on `typed` and `held` are texts, hiding the function and the method of the
        // same names.
        const QString typed = deletion ? QStringLiteral("excluir %1").arg(what)
                                       : QStringLiteral("%1: %2").arg(what, describe(dataSet, entry.values));
        // The missing row is tested first, since describeRow needs a valid one. An altered offer 3
        // that is gone reads "oferta 3 inexistente"; a deletion still to be done reads "oferta 3
        // existente".
        const QString held = row < 0  ? QStringLiteral("%1 inexistente").arg(what)
                           : deletion ? QStringLiteral("%1 existente").arg(what)
                                      : describeRow(dataSet, row, entry.values);
        lines.append(QStringLiteral("%1 — digitado: %2 — no servidor: %3").arg(itemCode(entry.codPro), typed, held));
    }
    return lines.join(QLatin1Char('\n'));
}

QString perguntaReenvio(qsizetype count, const QDateTime &latest)
{
    const QString when = QLocale::c().toString(latest.toLocalTime(), QStringLiteral("dd/MM/yyyy HH:mm"));
    // One change has its own sentence because the Portuguese wording differs in number; any other
    // count takes the plural.
    if (count == 1) {
        return QStringLiteral("Este computador guarda 1 alteração desta cotação que o servidor ainda não confirmou "
                              "(de %1). Deseja enviá-la agora?")
            .arg(when);
    }
    return QStringLiteral("Este computador guarda %1 alterações desta cotação que o servidor ainda não confirmou "
                          "(a mais recente de %2). Deseja enviá-las agora?")
        .arg(count)
        .arg(when);
}

} // namespace cotacao::app
