#pragma once

#include "ChangeEntries.h"
#include "Journal.h"
#include "JournalFlusher.h"

#include "remote/RemoteProvider.h"

#include <QObject>

#include <functional>
#include <memory>

namespace cotacao::app::journal {

// The main window's provider: the server's, with every request of changes to the items and
// offers written to the journal before it is sent, under its tag, and settled by its reply. The journal never stops an apply: when it cannot be used, the reason is reported once
// and the changes go on without it.
class JournalingProvider final : public data::DataProvider
{
public:
    using PathSource = std::function<QString()>;
    JournalingProvider(remote::RemoteProvider &remote, PathSource journalPath);

    // Where the journal is, from the next need on; an empty path keeps no journal at all (the
    // benchmarks compare with that).
    void setJournalPath(PathSource journalPath);

    // The first time in this provider's life that the journal cannot be used.
    std::function<void(const QString &reason)> onUnavailable;
    // After every apply of the items or offers, answered or not.
    std::function<void()> onAnswered;
    // When the server last confirmed a change of the items or offers in this run; invalid before.
    QDateTime lastConfirmation() const { return m_lastConfirmation; }

    // The journal, opened at first need (settled entries older than 90 days go then); null
    // once it has failed.
    Journal *journal();
    // The server the connection points at, as the journal names it.
    JournalClient client() const;
    // Runs one use of the journal; a failure drops the journal for the rest of the run and says
    // so once. False when there is no journal or the step failed.
    bool write(const std::function<void(Journal &)> &step);

    data::DataPacket getRecords(const QString &providerName, const QString &commandText,
                                const QVariantMap &params) override;
    data::DataPacket getRecordsByColumn(const QString &providerName, const QString &commandText,
                                        const QVariantMap &params) override;
    data::ApplyResult applyUpdates(const QString &providerName, const QVariantMap &params,
                                   const QList<data::Change> &changes, int maxErrors) override;
    data::ApplyResult applyChanges(const QString &providerName, const QVariantMap &params, const data::ChangeTable &changes,
                                   int maxErrors) override;

private:
    using Send = std::function<data::ApplyResult()>;
    // The changes of one apply, as the journal takes them request by request.
    struct Sending
    {
        bool offers = false;
        qsizetype count = 0;
        std::function<QByteArray(qsizetype from, qsizetype count)> encode;
        std::function<QList<QuotationRun>(qsizetype from, qsizetype count)> runs;
    };
    template<typename Changes>
    static Sending sendingOf(const QString &providerName, const Changes &changes);
    data::ApplyResult journaled(const Sending &sending, const Send &send);
    bool journaling(const QString &providerName);
    void fail(const QString &reason);
    void writeSettledSoon();
    data::ApplyResult answered(const QString &providerName, const Send &send);

    remote::RemoteProvider &m_remote;
    PathSource m_journalPath;
    std::unique_ptr<Journal> m_journal;
    bool m_failed = false;
    QObject m_events; // the timers' context: they go with the provider
    bool m_settledSoon = false;
    QDateTime m_lastConfirmation;
    JournalFlusher m_flusher; // declared last: it stops before the journal it flushes goes
};

// diario.db in the user's data folder for the program.
QString defaultJournalPath();
// Tests point the program's journal elsewhere; empty restores the default.
void setJournalPathOverride(const QString &path);

} // namespace cotacao::app::journal
