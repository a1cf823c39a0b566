#include "ChangeEntries.h"

#include "protocol/Contract.h"

namespace cotacao::app::journal {

namespace {

const QString kCodCotacao = QString::fromLatin1(protocol::item::CodCotacao.name);
const QString kCodPro = QString::fromLatin1(protocol::item::CodPro.name);
const QString kCodOferta = QString::fromLatin1(protocol::offer::CodOferta.name);

bool isOffer(const QString &providerName)
{
    return providerName == QLatin1String(protocol::kDspCotacaoOferta);
}

JournalEntry entryOf(const JournalClient &client, const QDateTime &postedAt, data::Change::Kind kind)
{
    JournalEntry entry;
    entry.endereco = client.endereco;
    entry.cnpj = client.cnpj;
    entry.kind = kind;
    entry.postedAt = postedAt;
    return entry;
}

} // namespace

bool isJournaled(const QString &providerName)
{
    return providerName == QLatin1String(protocol::kDspCotacaoFornecedorProd) || isOffer(providerName);
}

QList<JournalEntry> entriesOf(const QString &providerName, const data::ChangeTable &changes, const JournalClient &client,
                              const QDateTime &postedAt)
{
    const qsizetype cotacaoColumn = changes.keyColumns.indexOf(kCodCotacao);
    const qsizetype proColumn = changes.keyColumns.indexOf(kCodPro);
    const qsizetype ofertaColumn = isOffer(providerName) ? changes.keyColumns.indexOf(kCodOferta) : -1;
    const auto key = [&changes](qsizetype change, qsizetype column) {
        return column < 0 ? 0 : changes.key(change, column).toInt();
    };
    QList<JournalEntry> entries;
    entries.reserve(changes.size());
    for (qsizetype change = 0; change < changes.size(); ++change) {
        JournalEntry entry = entryOf(client, postedAt, changes.kinds.at(change));
        entry.codCotacao = key(change, cotacaoColumn);
        entry.codPro = key(change, proColumn);
        if (isOffer(providerName))
            entry.codOferta = key(change, ofertaColumn);
        if (entry.kind != data::Change::Kind::Delete) {
            for (qsizetype column = 0; column < changes.valueColumns.size(); ++column)
                entry.values.insert(changes.valueColumns.at(column), changes.value(change, column));
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QList<JournalEntry> entriesOf(const QString &providerName, const QList<data::Change> &changes, const JournalClient &client,
                              const QDateTime &postedAt)
{
    QList<JournalEntry> entries;
    entries.reserve(changes.size());
    for (const data::Change &change : changes) {
        JournalEntry entry = entryOf(client, postedAt, change.kind);
        entry.codCotacao = change.key.value(kCodCotacao).toInt();
        entry.codPro = change.key.value(kCodPro).toInt();
        if (isOffer(providerName))
            entry.codOferta = change.key.value(kCodOferta).toInt();
        if (change.kind != data::Change::Kind::Delete)
            entry.values = change.values;
        entries.append(std::move(entry));
    }
    return entries;
}

} // namespace cotacao::app::journal
