#pragma once

#include "ChangeEntries.h"
#include "Journal.h"

#include "remote/RemoteProvider.h"

#include <functional>
#include <memory>

namespace cotacao::app::journal {

// The main window's provider: the server's, with every change to the items and offers written
// to the journal before it is sent, its tags as they are chosen, and the server's answer when it
// comes. The journal never stops an apply: when it cannot be used, the reason is reported once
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

    // The journal, opened at first need (settled entries older than 90 days go then); null
    // once it has failed.
    Journal *journal();
    // The server the connection points at, as the journal names it.
    JournalClient client() const;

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
    data::ApplyResult journaled(QList<JournalEntry> entries, const Send &send);
    bool journaling(const QString &providerName);
    // Runs one write; a failure drops the journal for the rest of the run and says so once.
    bool write(const std::function<void(Journal &)> &step);
    void fail(const QString &reason);

    remote::RemoteProvider &m_remote;
    PathSource m_journalPath;
    std::unique_ptr<Journal> m_journal;
    bool m_failed = false;
};

// diario.db in the user's data folder for the program.
QString defaultJournalPath();

} // namespace cotacao::app::journal
