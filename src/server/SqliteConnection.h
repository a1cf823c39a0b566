#pragma once

#include "RawRows.h"
#include "Sql.h"

#include <QHash>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace cotacao::server {

// One SQLite connection with a cache of prepared statements.
class SqliteConnection final : public SqlConnection
{
public:
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };
    SqliteConnection(const QString &path, Mode mode);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    Engine engine() const override { return Engine::Sqlite; }
    SqlRows query(const QString &sql, const QVariantList &params = {}) override;
    RawRows queryRaw(const QString &sql, const QVariantList &params = {}) override;
    qint64 execute(const QString &sql, const QVariantList &params = {}) override;
    void executeScript(const QString &sql) override;
    void command(const QString &sql) override { execute(sql); }
    qint64 executeValues(const QString &sql, std::span<const SqlValue> params) override;
    bool hasRows(const QString &sql, std::span<const SqlValue> params) override;

    sqlite3 *handle() const { return m_db; }

    // Reads every row of a prepared statement (bound already) and resets it; past maxBytes
    // (when not negative) it stops with SqlError TooLarge.
    static SqlRows readRows(sqlite3_stmt *statement, qint64 maxBytes = -1);
    // The same rows, values and limit as raw cells.
    static RawRows readRaw(sqlite3_stmt *statement, qint64 maxBytes = -1);
    [[noreturn]] void fail(int code, const QString &what) const;

    // A statement's columns: names and declared types.
    struct Head
    {
        QStringList columns;
        QList<ColumnType> types;
        int reprepares = -1; // the statement's count of schema changes when read
    };
    static Head readHead(sqlite3_stmt *statement);

private:
    struct Prepared
    {
        sqlite3_stmt *statement = nullptr;
        bool positional = false; // its parameters are $1..$n at the indexes 1..n
        Head head;               // kept while SQLite has not prepared it again
    };

    Prepared &prepared(const QString &sql);
    static const Head &headOf(Prepared &statement);
    // The index of the statement's $number (1-based), 0 when it has none.
    static int parameterIndex(const Prepared &statement, int number);
    void bind(const Prepared &statement, const QVariantList &params);
    void bind(const Prepared &statement, std::span<const SqlValue> params);
    int step(sqlite3_stmt *statement); // one step; resets and clears the bindings unless a row came

    sqlite3 *m_db = nullptr;
    QHash<QString, Prepared> m_statements;
};

} // namespace cotacao::server
