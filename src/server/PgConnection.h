#pragma once

#include "Sql.h"

#include <QHash>
#include <QString>

struct pg_conn;
struct pg_result;

namespace cotacao::server {

// One PostgreSQL connection (libpq) with a cache of prepared statements.
class PgConnection final : public SqlConnection
{
public:
    explicit PgConnection(const QString &url);
    ~PgConnection() override;
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    Engine engine() const override { return Engine::Postgres; }
    SqlRows query(const QString &sql, const QVariantList &params = {}) override;
    qint64 execute(const QString &sql, const QVariantList &params = {}) override;
    void executeScript(const QString &sql) override;
    void command(const QString &sql) override { executeScript(sql); }

    // One statement sent as it stands, not kept prepared: the extended protocol refuses a text
    // holding more than one statement.
    SqlRows queryOnce(const QString &sql);

    int backendPid() const;
    bool isOpen() const; // false once the server ended the connection (checked without waiting)

private:
    pg_result *run(const QString &sql, const QVariantList &params);
    pg_result *check(pg_result *result, const QString &what) const;

    pg_conn *m_conn = nullptr;
    QHash<QString, QByteArray> m_statements; // text -> prepared statement name
};

// Turns a PostgreSQL result into rows; the result stays owned by the caller.
SqlRows rowsFromResult(const pg_result *result);

} // namespace cotacao::server
