#pragma once

#include "JournalEntry.h"
#include "JournalSqlite.h"

#include <QList>

#include <memory>

namespace cotacao::app::journal {

// The journal of what this computer sent to the clients' servers: one SQLite file of the user's
// own (mode 0600, WAL), shared safely by two programs running at once, one row per request sent.
// Every failure throws JournalError.
class Journal final
{
public:
    // Creates the folder and the file when missing.
    explicit Journal(const QString &path);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Keeps the part's changes as waiting and returns its row. When this returns the row is in
    // the file (a killed program keeps it); flush() takes it to the disk. A change of a row whose
    // earlier change still waits replaces that one (the newer change is what the server gets
    // now), and the part takes over the tags it went under.
    qint64 record(const JournalPart &part);
    // Forces what record() wrote to the disk, so that a power cut keeps it. It touches nothing
    // else of the journal: another thread may run it while this one goes on.
    void flush() const;
    // The server's answers to the part, one per change in order: applied ones become confirmed at
    // `at`, refused ones refused with the server's message; skipped ones keep waiting.
    void settle(qint64 part, const QList<data::ChangeResult> &results, const QDateTime &at);
    // The same, kept here until the next record(), read or writeSettled(), whichever comes first:
    // the reply reaches the user without a write of its own. A settle lost with the program
    // leaves its part waiting, which the next opening finds already stored on the server.
    void settleLater(qint64 part, const QList<data::ChangeResult> &results, const QDateTime &at);
    void writeSettled();
    // One change's answer on its own (a change the server was found to hold, or one sent again);
    // a change no longer waiting, or gone, stays as it is.
    void settleChange(qint64 part, int change, const data::ChangeResult &result, const QDateTime &at);

    // The entries of one quotation on one client's server, newest first.
    QList<JournalEntry> entriesOf(const JournalClient &client, int codCotacao);
    // Only the changes still waiting, oldest first; settled parts are not read.
    QList<JournalEntry> waitingOf(const JournalClient &client, int codCotacao);
    // Parts whose every change was answered, posted before `limit`, go; waiting ones stay.
    void removeSettledBefore(const QDateTime &limit);

private:
    void createSchema();
    bool anyWaiting(const JournalPart &part);
    QByteArrayList takeOverWaiting(const JournalPart &part);
    qint64 insert(const JournalPart &part, const QByteArrayList &tags);
    void openWal();
    QList<JournalEntry> read(const JournalClient &client, int codCotacao, bool waitingOnly);
    void writeSettledHere(); // inside a transaction, or as one of its own

    struct Settling
    {
        qint64 part;
        QList<data::ChangeResult> results;
        QDateTime at;
    };
    QList<Settling> m_settling;

    QString m_path;
    JournalDatabase m_db;
    int m_wal = -1; // the -wal file, for flush()
    // Prepared once: a price posted costs no parsing.
    std::unique_ptr<JournalStatement> m_anyWaiting;
    std::unique_ptr<JournalStatement> m_insert;
    std::unique_ptr<JournalStatement> m_insertChanges;
    std::unique_ptr<JournalStatement> m_settle;
};

} // namespace cotacao::app::journal
