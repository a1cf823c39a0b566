#pragma once

#include "data/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace cotacao::app::journal {

// A journal that cannot be used; the message says why, in the user's words.
class JournalError final : public Error
{
public:
    using Error::Error;
};

// The journal's SQLite file, opened for reading and writing; every failure throws JournalError.
class JournalDatabase final
{
public:
    explicit JournalDatabase(const QString &path);
    ~JournalDatabase();
    JournalDatabase(const JournalDatabase &) = delete;
    JournalDatabase &operator=(const JournalDatabase &) = delete;

    void exec(const char *sql);
    qint64 lastInsertId() const;
    int changes() const;
    sqlite3 *handle() const { return m_db; }
    [[noreturn]] void fail(int code) const;

private:
    sqlite3 *m_db = nullptr;
};

// One prepared statement, bound by position from 1 and stepped row by row.
class JournalStatement final
{
public:
    JournalStatement(JournalDatabase &db, const char *sql);
    ~JournalStatement();
    JournalStatement(const JournalStatement &) = delete;
    JournalStatement &operator=(const JournalStatement &) = delete;

    // Null, text, a blob (QByteArray) or an integer.
    void bind(int position, const QVariant &value);
    // True while a row is there to read; the statement is reset when it runs out.
    bool step();
    void run(); // steps once, then resets
    void reset();

    qint64 integer(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    JournalDatabase &m_db;
    sqlite3_stmt *m_statement = nullptr;
};

// A write transaction taken at once (BEGIN IMMEDIATE), so that two programs on the same file
// wait for each other instead of failing halfway; rolled back unless committed.
class JournalTransaction final
{
public:
    explicit JournalTransaction(JournalDatabase &db);
    ~JournalTransaction();
    JournalTransaction(const JournalTransaction &) = delete;
    JournalTransaction &operator=(const JournalTransaction &) = delete;
    void commit();

private:
    JournalDatabase &m_db;
    bool m_done = false;
};

} // namespace cotacao::app::journal
