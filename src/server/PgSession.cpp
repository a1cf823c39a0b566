#include "PgSession.h"

#include "Packets.h"
#include "QueryText.h"
#include "Refusal.h"

namespace cotacao::server {

namespace {

// Key space of the advisory lock that orders one supplier's applies (see ApplyTags).
constexpr int kApplyLockSpace = 0x436f74; // "Cot"

} // namespace

PgSession::PgSession(const QString &url, const PgSchemaInfo &info, int queryTimeoutMs, qint64 maxResultBytes)
    : m_db(url)
    , m_info(info)
    , m_queryTimeoutMs(queryTimeoutMs)
    , m_maxResultBytes(maxResultBytes)
{
    // An acknowledged apply must survive a crash, whatever the database's default.
    m_db.executeScript(QStringLiteral("SET synchronous_commit = on"));
}

QString PgSession::suppliersTable() const
{
    return pgQuotedName(m_info.schema) + QStringLiteral(".fornecedores");
}

QList<SupplierAccount> PgSession::suppliersWithCnpj(const QString &cnpjDigits)
{
    QList<SupplierAccount> accounts;
    const SqlRows rows = m_db.query(QStringLiteral("SELECT CodFor, Senha FROM %1 WHERE CnpjFor = $1 "
                                                   "AND CodFor IS NOT NULL ORDER BY CodFor")
                                        .arg(suppliersTable()),
                                    {cnpjDigits});
    for (const QVariantList &row : rows.rows)
        accounts.append({row.at(0).toInt(), row.at(1).toString()});
    return accounts;
}

void PgSession::bindSupplier(int codFor)
{
    QStringList columns;
    for (const QString &column : m_info.supplierColumns)
        columns.append(column.compare(QLatin1String("senha"), Qt::CaseInsensitive) == 0
                           ? QStringLiteral("s.senha AS %1").arg(pgQuotedName(column))
                           : QStringLiteral("f.%1 AS %1").arg(pgQuotedName(column)));
    // codFor comes from the database, never from the client.
    m_db.executeScript(
        QStringLiteral("BEGIN; "
                       "DROP VIEW IF EXISTS pg_temp.fornecedores; DROP TABLE IF EXISTS pg_temp.remotosenhapropria; "
                       "CREATE TEMP TABLE remotosenhapropria AS SELECT codfor, senha FROM %1 WHERE codfor = %2 LIMIT 1; "
                       "CREATE TEMP VIEW fornecedores AS SELECT %3 FROM %1 f "
                       "LEFT JOIN pg_temp.remotosenhapropria s ON s.codfor = f.codfor; "
                       "GRANT SELECT ON pg_temp.fornecedores TO %4; "
                       "COMMIT")
            .arg(suppliersTable())
            .arg(codFor)
            .arg(columns.join(QStringLiteral(", ")), QLatin1String(kConsultaRole)));
}

SqlRows PgSession::consulta(const QString &sql)
{
    checkConsultaText(sql, Engine::Postgres);
    m_db.executeScript(QStringLiteral("BEGIN READ ONLY; SET LOCAL ROLE %1; SET LOCAL statement_timeout = %2")
                           .arg(QLatin1String(kConsultaRole))
                           .arg(m_queryTimeoutMs));
    SqlRows rows;
    try {
        rows = m_db.queryOnce(sql);
        m_db.executeScript(QStringLiteral("ROLLBACK"));
    } catch (const SqlError &error) {
        m_db.executeScript(QStringLiteral("ROLLBACK"));
        const QByteArray &state = error.state();
        if (state == "25006")
            throw Refusal(QStringLiteral("Comando recusado: só é permitida uma consulta SELECT, que apenas lê dados."));
        if (state == "42501")
            throw Refusal(QStringLiteral("Comando recusado: a consulta lê dados que não são permitidos (%1).")
                              .arg(error.message()));
        if (state == "57014")
            throw Refusal(QStringLiteral("A consulta passou de %1 segundos e foi interrompida.")
                              .arg(m_queryTimeoutMs / 1000.0));
        if (state == "42601" && error.message().contains(QLatin1String("multiple commands")))
            throw Refusal(QStringLiteral("Comando recusado: envie uma única consulta SELECT por vez."));
        throw;
    }
    if (estimatedSize(rows) > m_maxResultBytes)
        throw Refusal(QStringLiteral("A consulta devolve dados demais para uma resposta; restrinja-a."));
    return rows;
}

data::ApplyResult PgSession::apply(const ApplyRequest &request)
{
    return inTransaction(m_db, QStringLiteral("BEGIN"), [&] {
        m_db.query(QStringLiteral("SELECT pg_advisory_xact_lock($1, $2)"), {kApplyLockSpace, request.codFor});
        return applyRequest(m_db, request);
    });
}

} // namespace cotacao::server
