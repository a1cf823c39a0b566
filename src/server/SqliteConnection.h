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

    sqlite3 *handle() const { return m_db; }

    // Reads every row of a prepared statement (bound already) and resets it; past maxBytes
    // (when not negative) it stops with SqlError TooLarge.
    static SqlRows readRows(sqlite3_stmt *statement, qint64 maxBytes = -1);
    // The same rows, values and limit as raw cells.
    static RawRows readRaw(sqlite3_stmt *statement, qint64 maxBytes = -1);
    [[noreturn]] void fail(int code, const QString &what) const;

private:
    sqlite3_stmt *prepared(const QString &sql);
    void bind(sqlite3_stmt *statement, const QVariantList &params);

    sqlite3 *m_db = nullptr;
    QHash<QString, sqlite3_stmt *> m_statements;
};

} // namespace cotacao::server
