#include "PgBackend.h"

#include "DemoData.h"
#include "PgConnection.h"
#include "PgSession.h"
#include "Schema.h"

#include <QThread>
#include <QUrl>

namespace cotacao::server {

namespace {

PgSchemaInfo readSchemaInfo(PgConnection &db)
{
    PgSchemaInfo info;
    info.schema = db.query(QStringLiteral("SELECT n.nspname::text FROM pg_class c JOIN pg_namespace n "
                                          "ON n.oid = c.relnamespace WHERE c.oid = to_regclass('fornecedores')"))
                      .rows.value(0).value(0).toString();
    for (const QVariantList &row :
         db.query(QStringLiteral("SELECT attname::text FROM pg_attribute WHERE attrelid = to_regclass('fornecedores') "
                                 "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"))
             .rows)
        info.supplierColumns.append(row.first().toString());
    return info;
}

void createRole(PgConnection &db)
{
    const QString role = QLatin1String(kConsultaRole);
    // Roles belong to the whole cluster: another server may create this one at the same time.
    for (int attempt = 0;; ++attempt) {
        try {
            if (db.query(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = $1"), {role}).rows.isEmpty())
                db.executeScript(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role));
            if (!db.query(QStringLiteral("SELECT pg_has_role(current_user, $1, 'MEMBER')"), {role})
                     .rows.first().first().toLongLong())
                db.executeScript(QStringLiteral("GRANT %1 TO CURRENT_USER").arg(role));
            return;
        } catch (const SqlError &) {
            if (attempt >= 5)
                throw;
            QThread::msleep(50 * (attempt + 1));
        }
    }
}

void grantReading(PgConnection &db, const PgSchemaInfo &info)
{
    const QString role = QLatin1String(kConsultaRole);
    const QString schema = pgQuotedName(info.schema);
    QStringList readable;
    for (const QString &column : info.supplierColumns)
        if (column.compare(QLatin1String("senha"), Qt::CaseInsensitive) != 0)
            readable.append(pgQuotedName(column));
    const QString tags = QString::fromLatin1(kApplyTagTable).toLower();
    inTransaction(db, QStringLiteral("BEGIN"), [&] {
        db.executeScript(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2; "
                                        "GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2; "
                                        "REVOKE ALL ON %1.fornecedores FROM %2; "
                                        "REVOKE ALL ON %1.%3 FROM %2")
                             .arg(schema, role, tags));
        if (!readable.isEmpty())
            db.executeScript(QStringLiteral("GRANT SELECT (%1) ON %2.fornecedores TO %3")
                                 .arg(readable.join(QStringLiteral(", ")), schema, role));
    });
    const SqlRows check = db.query(
        QStringLiteral("SELECT has_column_privilege($1, $2, 'senha', 'SELECT'), has_table_privilege($1, $3, 'SELECT')"),
        {role, info.schema + QStringLiteral(".fornecedores"), info.schema + QLatin1Char('.') + tags});
    if (check.rows.first().at(0).toLongLong() || check.rows.first().at(1).toLongLong())
        throw Error(QStringLiteral("O papel %1 ainda consegue ler fornecedores.senha ou %2 (talvez por uma "
                                   "permissão dada a PUBLIC); retire essa permissão antes de iniciar o servidor.")
                        .arg(role, tags));
}

} // namespace

QString pgQuotedName(const QString &name)
{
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
    try {
        createRole(setup);
        grantReading(setup, m_info);
    } catch (const SqlError &error) {
        throw Error(QStringLiteral("Não foi possível preparar o papel %1, sob o qual as consultas rodam: %2. "
                                   "Peça ao administrador do banco: CREATE ROLE %1 NOLOGIN; GRANT %1 TO <papel do "
                                   "servidor>; e que o papel do servidor seja dono das tabelas.")
                        .arg(QLatin1String(kConsultaRole), error.message()));
    }
}

std::unique_ptr<SessionStore> PgBackend::openSession()
{
    return std::make_unique<PgSession>(m_options.database, m_info, m_options.queryTimeoutMs, m_options.maxResultBytes);
}

QString PgBackend::description() const
{
    // Never the password of the URL.
    QUrl url(m_options.database);
    url.setPassword(QString());
    return QStringLiteral("PostgreSQL %1").arg(url.toString(QUrl::RemovePassword));
}

} // namespace cotacao::server
