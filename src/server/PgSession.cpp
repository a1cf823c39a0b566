/*
 * Serves one supplier's session over two kinds of connection: its own for the login lookup, the
 * provider reads and the applies, and one leased from the shared pool for each consulta text.
 * bindSupplier keeps the supplier's code and password, which consultaReply later hands on to be
 * put into the rows, so it has to run before a consulta that should show that password.
 */
#include "PgSession.h"

#include "OwnPassword.h"
#include "Packets.h"
#include "QueryText.h"

namespace cotacao::server {

namespace {

// Key space of the advisory lock that orders one supplier's applies (see ApplyTags).
constexpr int kApplyLockSpace = 0x436f74; // "Cot"

} // namespace

PgSession::PgSession(const QString &url, const PgSchemaInfo &info, PgQueryPool &queries, const QueryBounds &bounds)
    : m_db(url)
    , m_info(info)
    , m_queries(queries)
    , m_bounds(bounds)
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
    // A null CodFor would read as 0 through toInt(), so such rows are left out here.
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
    const SqlRows own = m_db.query(QStringLiteral("SELECT Senha FROM %1 WHERE CodFor = $1 LIMIT 1").arg(suppliersTable()),
                                   {codFor});
    m_codFor = codFor;
    // With no such supplier the password stays an invalid QVariant, as it was before the binding.
    m_ownSenha = own.rows.isEmpty() ? QVariant() : own.rows.first().first();
}

QByteArray PgSession::consultaReply(quint64 id, const QString &sql)
{
    checkConsultaText(sql, Engine::Postgres);
    RawRows rows;
    {
        // The inner block ends the lease as soon as the rows are in memory; the password step and
        // the encoding don't hold a pool connection.
        const std::unique_ptr<PgQueryPool::Lease> lease = m_queries.acquire(m_bounds.timeoutMs);
        rows = runBoundedQuery(lease->connection(), sql, m_bounds);
    }
    showOwnPassword(rows, m_codFor, m_ownSenha);
    return replyFromRows(id, rows);
}

data::ApplyResult PgSession::apply(const ApplyRequest &request)
{
    // The lock is tied to the transaction, so commit and rollback both release it and no path has
    // to unlock it. Its second key is the supplier's code: applies of different suppliers don't
    // wait for each other on it.
    return inTransaction(m_db, QStringLiteral("BEGIN"), [&] {
        // Taken on the way with the apply's first statement.
        m_db.queueCommand(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)").arg(kApplyLockSpace).arg(request.codFor));
        return applyRequest(m_db, request);
    });
}

} // namespace cotacao::server
