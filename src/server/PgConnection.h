#pragma once

#include "Sql.h"

#include <QHash>
#include <QString>

#include <functional>

struct pg_conn;
struct pg_result;

namespace cotacao::server {

// One PostgreSQL connection (libpq) with a cache of prepared statements.
class PgConnection final : public SqlConnection
{
public:
    // options: libpq's "options" (settings for the session, e.g. "-c search_path=a,b").
    explicit PgConnection(const QString &url, const QString &options = {});
    ~PgConnection() override;
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    Engine engine() const override { return Engine::Postgres; }
    SqlRows query(const QString &sql, const QVariantList &params = {}) override;
    qint64 execute(const QString &sql, const QVariantList &params = {}) override;
    void executeScript(const QString &sql) override;
    void command(const QString &sql) override { executeScript(sql); }
    // Sent ahead of the next statement, in the same round trip (libpq's pipeline mode).
    void queueCommand(const QString &sql) override { m_queued.append(sql.toUtf8()); }

    // One statement sent as it stands, not kept prepared: the extended protocol refuses a text
    // holding more than one statement.
    SqlRows queryOnce(const QString &sql);

    int backendPid() const;
    bool isOpen() const; // false once the server ended the connection (checked without waiting)
    bool isIdle() const; // open, outside any transaction, no query under way
    void abandon();      // closes it at once: its state is unknown
    pg_conn *handle() const { return m_conn; }

    // The result when it succeeded; otherwise clears it and throws SqlError.
    pg_result *check(pg_result *result, const QString &what) const;

private:
    pg_result *run(const QString &sql, const QVariantList &params);
    // The result of the statement send() sends after the queued commands, all in one round trip;
    // else the first queued command's failure (the statement then did not run). Null when the
    // connection failed.
    pg_result *afterQueued(const std::function<int()> &send);

    pg_conn *m_conn = nullptr;
    QHash<QString, QByteArray> m_statements; // text -> prepared statement name
    QList<QByteArray> m_queued;              // commands not sent yet
};

// Turns a PostgreSQL result into rows; the result stays owned by the caller.
SqlRows rowsFromResult(const pg_result *result);

struct RawRows;
// The columns of a result, and its rows appended as raw cells (the same values as
// rowsFromResult); appendRawRows returns the bytes the rows' texts took.
void describeColumns(RawRows &rows, const pg_result *result);
qint64 appendRawRows(RawRows &rows, const pg_result *result);

} // namespace cotacao::server
