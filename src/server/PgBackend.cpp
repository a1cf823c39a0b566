/*
 * Prepares a PostgreSQL database for serving and gives out sessions on it. The constructor works
 * over one setup connection: demo data if asked for, then the table checks, then the schema, which
 * must be known before the query pool can be given its search path. It ends by creating and
 * limiting the query role; a database error there stops the start. The sessions all get the one
 * pool, which the backend owns.
 */
#include "PgBackend.h"

#include "DemoData.h"
#include "PgConnection.h"
#include "PgQueryPool.h"
#include "PgQueryRole.h"
#include "PgSession.h"
#include "Schema.h"

#include <QUrl>

namespace cotacao::server {

namespace {

// to_regclass yields NULL rather than an error for an unknown table; both queries then return no
// rows and the schema stays empty.
PgSchemaInfo readSchemaInfo(PgConnection &db)
{
    PgSchemaInfo info;
    info.schema = db.query(QStringLiteral("SELECT n.nspname::text FROM pg_class c JOIN pg_namespace n "
                                          "ON n.oid = c.relnamespace WHERE c.oid = to_regclass('fornecedores')"))
                      .rows.value(0)
                      .value(0)
                      .toString();
    for (const QVariantList &row :
         db.query(QStringLiteral("SELECT attname::text FROM pg_attribute WHERE attrelid = to_regclass('fornecedores') "
                                 "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"))
             .rows)
        info.supplierColumns.append(row.first().toString());
    return info;
}

// Asks the server who logged in, since a URL need not name a user. The probe is opened outside the
// pool's count and closes on return.
QString queryRoleOf(const PgQueryPool &pool)
{
    const std::unique_ptr<PgConnection> probe = pool.open();
    return probe->query(QStringLiteral("SELECT session_user::text")).rows.value(0).value(0).toString();
}

} // namespace

QString pgQuotedName(const QString &name)
{
    // An inner quote is doubled: a"b becomes "a""b".
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

PgBackend::PgBackend(const BackendOptions &options)
    : m_options(options)
{
    PgConnection setup(options.database);
    if (options.initDemo)
        initDemoDatabase(setup);
    requireServedTables(setup);
    ensureApplyTagTable(setup);
    m_info = readSchemaInfo(setup);
    const QString queryUrl = options.queryDatabase.isEmpty() ? defaultQueryUrl(options.database) : options.queryDatabase;
    m_queries = std::make_unique<PgQueryPool>(queryUrl, querySearchPath(m_info), options.queryConnections);
    try {
        // Has to come before queryRoleOf, which already logs in as this role.
        createQueryRoleIfMissing(setup, queryUrl);
        limitQueryRole(setup, m_info, queryRoleOf(*m_queries));
    } catch (const SqlError &error) {
        throw Error(QStringLiteral("Não foi possível preparar o papel de consulta, sob o qual rodam as consultas: %1. "
                                   "Veja em server.md como criá-lo (CREATE ROLE %2 LOGIN) e indique-o com "
                                   "--query-database.")
                        .arg(error.message(), QLatin1String(kQueryRole)));
    }
}

PgBackend::~PgBackend() = default;

std::unique_ptr<SessionStore> PgBackend::openSession()
{
    QueryBounds bounds;
    bounds.timeoutMs = m_options.queryTimeoutMs;
    bounds.maxBytes = m_options.maxResultBytes;
    // One row may take a quarter of the whole result: 12 MiB of 48 MiB.
    bounds.maxRowBytes = m_options.maxResultBytes / 4;
    return std::make_unique<PgSession>(m_options.database, m_info, *m_queries, bounds);
}

QString PgBackend::description() const
{
    // Never the password of the URL.
    QUrl url(m_options.database);
    url.setPassword(QString());
    return QStringLiteral("PostgreSQL %1").arg(url.toString(QUrl::RemovePassword));
}

} // namespace cotacao::server
