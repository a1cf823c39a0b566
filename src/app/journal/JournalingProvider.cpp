#include "JournalingProvider.h"

#include "remote/SocketConnection.h"

#include <QScopeGuard>
#include <QStandardPaths>

namespace cotacao::app::journal {

namespace {

constexpr int kKeptDays = 90;

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

QList<qint64> idsOf(const QList<JournalEntry> &entries)
{
    QList<qint64> ids;
    ids.reserve(entries.size());
    for (const JournalEntry &entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace

QString defaultJournalPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/diario.db");
}

JournalingProvider::JournalingProvider(remote::RemoteProvider &remote, PathSource journalPath)
    : m_remote(remote)
    , m_journalPath(std::move(journalPath))
{
}

void JournalingProvider::setJournalPath(PathSource journalPath)
{
    m_journalPath = std::move(journalPath);
    m_journal.reset();
}

Journal *JournalingProvider::journal()
{
    if (!m_journal && !m_failed) {
        const QString path = m_journalPath ? m_journalPath() : QString();
        if (path.isEmpty())
            return nullptr;
        try {
            m_journal = std::make_unique<Journal>(path);
            m_journal->removeSettledBefore(now().addDays(-kKeptDays));
        } catch (const JournalError &error) {
            fail(error.message());
        }
    }
    return m_journal.get();
}

JournalClient JournalingProvider::client() const
{
    const remote::SocketConnection *connection = m_remote.connection();
    if (!connection)
        return {};
    const QString host = connection->host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(connection->host())
                                                                       : connection->host();
    return {QStringLiteral("%1:%2").arg(host).arg(connection->port()), connection->cnpj()};
}

data::DataPacket JournalingProvider::getRecords(const QString &providerName, const QString &commandText,
                                                const QVariantMap &params)
{
    return m_remote.getRecords(providerName, commandText, params);
}

data::DataPacket JournalingProvider::getRecordsByColumn(const QString &providerName, const QString &commandText,
                                                        const QVariantMap &params)
{
    return m_remote.getRecordsByColumn(providerName, commandText, params);
}

data::ApplyResult JournalingProvider::applyUpdates(const QString &providerName, const QVariantMap &params,
                                                   const QList<data::Change> &changes, int maxErrors)
{
    const Send send = [&] { return m_remote.applyUpdates(providerName, params, changes, maxErrors); };
    if (!journaling(providerName))
        return send();
    return journaled(entriesOf(providerName, changes, client(), now()), send);
}

data::ApplyResult JournalingProvider::applyChanges(const QString &providerName, const QVariantMap &params,
                                                   const data::ChangeTable &changes, int maxErrors)
{
    const Send send = [&] { return m_remote.applyChanges(providerName, params, changes, maxErrors); };
    if (!journaling(providerName))
        return send();
    return journaled(entriesOf(providerName, changes, client(), now()), send);
}

bool JournalingProvider::journaling(const QString &providerName)
{
    return isJournaled(providerName) && m_remote.connection() && journal();
}

// Written with the first request's tag just before it goes out (or, when nothing went out,
// after the failure); a failed apply leaves its entries waiting.
data::ApplyResult JournalingProvider::journaled(QList<JournalEntry> entries, const Send &send)
{
    bool recorded = false;
    QList<qint64> ids;
    qsizetype tagged = 0;
    const auto record = [&](const QByteArray &tag, qsizetype count) {
        recorded = true;
        for (qsizetype i = 0; i < count; ++i)
            entries[i].tags = {tag};
        if (write([&entries](Journal &journal) { journal.record(entries); }))
            ids = idsOf(entries);
        tagged = count;
    };
    m_remote.beforeSending = [&](const QByteArray &tag, qsizetype count) {
        if (!recorded)
            return record(tag, count);
        const QList<qint64> part = ids.mid(tagged, count);
        tagged += count;
        write([&](Journal &journal) { journal.addTag(part, tag); });
    };
    const auto detach = qScopeGuard([this] { m_remote.beforeSending = nullptr; });
    data::ApplyResult result;
    try {
        result = send();
    } catch (...) {
        if (!recorded)
            record({}, 0);
        throw;
    }
    if (!ids.isEmpty())
        write([&](Journal &journal) { journal.settle(ids, result.results, now()); });
    return result;
}

bool JournalingProvider::write(const std::function<void(Journal &)> &step)
{
    if (!m_journal)
        return false;
    try {
        step(*m_journal);
        return true;
    } catch (const JournalError &error) {
        fail(error.message());
        return false;
    }
}

void JournalingProvider::fail(const QString &reason)
{
    m_journal.reset();
    if (m_failed)
        return;
    m_failed = true;
    if (onUnavailable)
        onUnavailable(reason);
}

} // namespace cotacao::app::journal
