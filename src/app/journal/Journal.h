#pragma once

#include "JournalEntry.h"
#include "JournalSqlite.h"

#include <QList>

#include <memory>

namespace cotacao::app::journal {

// The journal of what this computer sent to the clients' servers: one SQLite file of the user's
// own (mode 0600, WAL), shared safely by two programs running at once. Every failure throws
// JournalError.
class Journal final
{
public:
    // Creates the folder and the file when missing.
    explicit Journal(const QString &path);

    // Writes the entries as waiting, with the tags they carry, and sets their ids; it is on disk
    // when this returns, a power cut included. A change of a row whose entry is still waiting
    // replaces that entry (the newer change is what goes to the server now), which keeps its
    // tags.
    void record(QList<JournalEntry> &entries);
    // The entries went out under this tag.
    void addTag(const QList<qint64> &ids, const QByteArray &tag);
    // The server's answers, one per id in order: applied ones become confirmed at `at`, refused
    // ones refused with the server's message; skipped ones keep waiting.
    void settle(const QList<qint64> &ids, const QList<data::ChangeResult> &results, const QDateTime &at);

    // The entries of one quotation on one client's server, newest first.
    QList<JournalEntry> entriesOf(const QString &endereco, const QString &cnpj, int codCotacao);
    // Confirmed and refused entries posted before `limit` go; waiting ones stay.
    void removeSettledBefore(const QDateTime &limit);

private:
    void createSchema();

    JournalDatabase m_db;
    // Prepared once: a price posted costs no parsing.
    std::unique_ptr<JournalStatement> m_anyWaiting;
    std::unique_ptr<JournalStatement> m_replace;
    std::unique_ptr<JournalStatement> m_insert;
    std::unique_ptr<JournalStatement> m_addTag;
    std::unique_ptr<JournalStatement> m_settle;
};

} // namespace cotacao::app::journal
