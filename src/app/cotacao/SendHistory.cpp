/*
 * Turns journal entries into the text rows of the send history, and such rows into CSV bytes.
 * linhasHistorico first indexes the open quotation's items by product code, then builds one row
 * per entry and joins it to its item through that code. historicoCsv puts the captions on top of
 * the rows it is given and escapes the cells. Captions and cells are matched by position alone, so
 * a column added or moved in colunasHistorico needs the same change in linhasHistorico.
 */
#include "SendHistory.h"

#include "data/ClientDataSet.h"
#include "sheet/SemicolonCsv.h"

#include <QHash>
#include <QLocale>

namespace cotacao::app {

namespace {

using journal::JournalEntry;

QString kindText(const JournalEntry &entry)
{
    // The offer number decides the wording: an insertion with offer 3 reads "Inclusão da oferta
    // 3", one without a number "Inclusão do item".
    const QString row = entry.codOferta ? QStringLiteral("da oferta %1").arg(*entry.codOferta) : QStringLiteral("do item");
    switch (entry.kind) {
    case data::Change::Kind::Insert:
        return QStringLiteral("Inclusão ") + row;
    case data::Change::Kind::Modify:
        return QStringLiteral("Alteração ") + row;
    case data::Change::Kind::Delete:
        return QStringLiteral("Exclusão ") + row;
    }
    return {};
}

QString stateText(JournalEntry::State state)
{
    switch (state) {
    case JournalEntry::State::Waiting:
        return QStringLiteral("Aguardando o servidor");
    case JournalEntry::State::Confirmed:
        return QStringLiteral("Confirmada");
    case JournalEntry::State::Refused:
        return QStringLiteral("Recusada");
    }
    return {};
}

QString timeText(const QDateTime &time)
{
    // The C locale keeps the text the same whatever the computer's regional settings; an invalid
    // time gives an empty cell.
    return time.isValid() ? QLocale::c().toString(time.toLocalTime(), QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

QString priceText(const JournalEntry &entry)
{
    // An offer keeps its price under VALOR, an item under PRECO. An entry without that value gives
    // an empty cell, not a price of 0.
    const QVariant price = entry.values.value(entry.codOferta ? QStringLiteral("VALOR") : QStringLiteral("PRECO"));
    return price.isNull() ? QString() : sheet::commaDecimal(price.toDouble());
}

struct ItemTexts
{
    QString code;
    QString product;
};

QHash<int, ItemTexts> itemTexts(const data::ClientDataSet &items)
{
    QHash<int, ItemTexts> texts;
    if (!items.isActive())
        return texts;
    const int codPro = items.fieldIndex(QStringLiteral("CODPRO"));
    const int code = items.fieldIndex(QStringLiteral("CODPROFABR"));
    const int product = items.fieldIndex(QStringLiteral("DESCDESCPRO"));
    for (int row = 0; row < items.viewRowCount(); ++row) {
        // Inserting replaces, so of two rows with the same CODPRO the later one gives the texts.
        texts.insert(items.valueAt(row, codPro).toInt(),
                     {items.valueAt(row, code).toString(), items.valueAt(row, product).toString()});
    }
    return texts;
}

} // namespace

QStringList colunasHistorico()
{
    return {QStringLiteral("Código"),        QStringLiteral("Produto"),    QStringLiteral("Tipo"),
            QStringLiteral("Preço"),         QStringLiteral("Observação"), QStringLiteral("Enviado em"),
            QStringLiteral("Confirmado em"), QStringLiteral("Situação"),   QStringLiteral("Mensagem do servidor")};
}

QList<QStringList> linhasHistorico(const QList<JournalEntry> &entries, const data::ClientDataSet &items)
{
    const QHash<int, ItemTexts> texts = itemTexts(items);
    QList<QStringList> rows;
    rows.reserve(entries.size());
    for (const JournalEntry &entry : entries) {
        // An entry whose item is not among the loaded ones, or any entry while the items are
        // closed, shows its product number as the code and an empty product.
        const ItemTexts item = texts.value(entry.codPro, {QString::number(entry.codPro), {}});
        // The settling time is shown for confirmed entries only: a refused one leaves "Confirmado
        // em" empty.
        rows.append({item.code, item.product, kindText(entry), priceText(entry),
                     entry.values.value(QStringLiteral("OBSERVACAO")).toString(), timeText(entry.postedAt),
                     entry.state == JournalEntry::State::Confirmed ? timeText(entry.settledAt) : QString(),
                     stateText(entry.state), entry.message});
    }
    return rows;
}

QByteArray historicoCsv(const QList<QStringList> &rows)
{
    QList<QStringList> records;
    records.reserve(rows.size() + 1);
    // The captions pass through the same escaping as the rows.
    for (const QStringList &row : QList<QStringList>{colunasHistorico()} + rows) {
        QStringList record;
        for (const QString &cell : row)
            record.append(sheet::csvField(sheet::withoutFormula(cell)));
        records.append(record);
    }
    return sheet::semicolonCsv(records);
}

} // namespace cotacao::app
