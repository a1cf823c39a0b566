#include "JournalingProvider.h"

#include "remote/SocketConnection.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

namespace cotacao::app::journal {

namespace {

constexpr int kKeptDays = 90;
// A request's changes reach the disk this soon after it went out at the latest; once confirmed
// (the server holding the change), within this.
constexpr auto kUnansweredFlush = std::chrono::milliseconds(20);
constexpr auto kConfirmedFlush = std::chrono::milliseconds(500);

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

QString &journalPathOverride()
{
    static QString path;
    return path;
}

} // namespace

void setJournalPathOverride(const QString &path)
{
    journalPathOverride() = path;
}

QString defaultJournalPath()
{
    if (!journalPathOverride().isEmpty())
        return journalPathOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/diario.db");
}

JournalingProvider::JournalingProvider(remote::RemoteProvider &remote, PathSource journalPath)
    : m_remote(remote)
    , m_journalPath(std::move(journalPath))
{
}

void JournalingProvider::setJournalPath(PathSource journalPath)
{
    write([this](Journal &) { m_flusher.now(); });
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

// The changes of one apply, from the dataset's table or a list alike.
template<typename Changes>
JournalingProvider::Sending JournalingProvider::sendingOf(const QString &providerName, const Changes &changes)
{
    return {isOffers(providerName), changes.size(),
            [&changes](qsizetype from, qsizetype count) { return encodeChanges(changes, from, count); },
            [&changes](qsizetype from, qsizetype count) { return quotationRuns(changes, from, count); }};
}

data::ApplyResult JournalingProvider::applyUpdates(const QString &providerName, const QVariantMap &params,
                                                   const QList<data::Change> &changes, int maxErrors)
{
    const Send send = [&] { return m_remote.applyUpdates(providerName, params, changes, maxErrors); };
    return answered(providerName,
                    [&] { return journaling(providerName) ? journaled(sendingOf(providerName, changes), send) : send(); });
}

data::ApplyResult JournalingProvider::applyChanges(const QString &providerName, const QVariantMap &params,
                                                   const data::ChangeTable &changes, int maxErrors)
{
    const Send send = [&] { return m_remote.applyChanges(providerName, params, changes, maxErrors); };
    return answered(providerName,
                    [&] { return journaling(providerName) ? journaled(sendingOf(providerName, changes), send) : send(); });
}

// The receipts: when the server last confirmed something, and a word to whoever shows it.
data::ApplyResult JournalingProvider::answered(const QString &providerName, const Send &send)
{
    if (!isJournaled(providerName))
        return send();
    const auto tell = qScopeGuard([this] {
        if (onAnswered)
            onAnswered();
    });
    data::ApplyResult result = send();
    if (std::any_of(result.results.cbegin(), result.results.cend(),
                    [](const data::ChangeResult &change) { return change.status == data::ChangeResult::Status::Applied; }))
        m_lastConfirmation = now();
    return result;
}

bool JournalingProvider::journaling(const QString &providerName)
{
    return isJournaled(providerName) && m_remote.connection() && journal();
}

// Each request's changes are written to the file just before it goes out (or, when none went
// out, after the failure), so that a killed program keeps them, and reach the disk while the
// request travels. Once the server has confirmed them, the server holds the change and their
// flush may wait for others to go with it; a request without a reply leaves its changes waiting,
// and those are on the disk before the apply returns.
data::ApplyResult JournalingProvider::journaled(const Sending &sending, const Send &send)
{
    const JournalClient whose = client();
    const QDateTime posted = now();
    qsizetype next = 0; // the first change of the next request
    struct Row
    {
        qint64 id;
        qsizetype from; // in its request
        qsizetype count;
    };
    QList<Row> onTheWay;
    bool confirmed = true; // every request so far
    const auto record = [&](const QByteArray &tag, qsizetype count) {
        onTheWay.clear();
        write([&](Journal &journal) {
            for (const QuotationRun &run : sending.runs(next, count)) {
                const JournalPart part{whose, run.codCotacao, sending.offers, sending.encode(run.from, run.count),
                                       tag,   posted};
                onTheWay.append({journal.record(part), run.from - next, run.count});
            }
            m_flusher.within(kUnansweredFlush, [&journal] { journal.flush(); });
        });
        next += count;
        confirmed = false;
    };
    m_remote.beforeSending = record;
    m_remote.afterReply = [&](const data::ApplyResult &reply) {
        write([&](Journal &journal) {
            const QDateTime answered = now();
            for (const Row &row : std::as_const(onTheWay))
                journal.settleLater(row.id, reply.results.mid(row.from, row.count), answered);
        });
        onTheWay.clear();
        writeSettledSoon();
        confirmed = std::all_of(reply.results.cbegin(), reply.results.cend(), [](const data::ChangeResult &result) {
            return result.status == data::ChangeResult::Status::Applied;
        });
        if (confirmed)
            m_flusher.after(kConfirmedFlush);
    };
    const auto detach = qScopeGuard([this, &confirmed] {
        m_remote.beforeSending = nullptr;
        m_remote.afterReply = nullptr;
        if (!confirmed)
            write([this](Journal &) { m_flusher.now(); });
    });
    try {
        return send();
    } catch (...) {
        if (next == 0 && sending.count > 0)
            record({}, sending.count);
        throw;
    }
}

// Once the program is back in its event loop, the reply shown.
void JournalingProvider::writeSettledSoon()
{
    if (m_settledSoon)
        return;
    m_settledSoon = true;
    QTimer::singleShot(0, &m_events, [this] {
        m_settledSoon = false;
        write([](Journal &journal) { journal.writeSettled(); });
    });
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
    try {
        m_flusher.now(); // before the journal it flushes goes
    } catch (const JournalError &) {
    }
    m_journal.reset();
    if (m_failed)
        return;
    m_failed = true;
    if (onUnavailable)
        onUnavailable(reason);
}

} // namespace cotacao::app::journal
