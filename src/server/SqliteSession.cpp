/*
 * Answers one session's reads from its own SQLite connection and passes its changes to the shared
 * writer. The callbacks installed by the constructor act only while m_restricted is set, which
 * runConsulta does around preparing and reading a client's text; the session's own statements pass
 * freely. The authorizer leaves what it denied in the session, and runConsulta turns that, a
 * timeout or a broken limit into a refusal. Until bindSupplier has built the TEMP view, a client's
 * query reads every Senha as NULL.
 */
#include "SqliteSession.h"

#include "Packets.h"
#include "QueryText.h"
#include "Refusal.h"
#include "Schema.h"
#include "SqliteQueryLimits.h"

#include <sqlite3.h>

#include <cstring>

namespace cotacao::server {

namespace {

bool sameName(const char *a, const char *b)
{
    return a && b && sqlite3_stricmp(a, b) == 0;
}

int verdictFor(int action, const char *first, const char *second, const char *database);

// printf('%.*c', n, ...) runs n times in one step whatever SQLITE_LIMIT_LENGTH says: the
// progress handler cannot stop it.
bool isUnboundedFunction(const char *name)
{
    return sameName(name, "printf") || sameName(name, "format");
}

// SQLite calls this as it compiles a statement, with the session as context. A denial makes the
// prepare fail; the session notes it so that the refusal can name the function, which SQLite
// passes in the second argument.
int authorize(void *context, int action, const char *first, const char *second, const char *database, const char *)
{
    auto *session = static_cast<SqliteSession *>(context);
    if (!session->restricted())
        return SQLITE_OK;
    const int verdict = verdictFor(action, first, second, database);
    if (verdict == SQLITE_DENY)
        session->noteDenied(action == SQLITE_FUNCTION ? second : nullptr);
    return verdict;
}

// An allow list: an action the switch does not name is denied, including one that a newer SQLite
// may add.
int verdictFor(int action, const char *first, const char *second, const char *database)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
        // The database is not looked at, so a table of this name is refused in every schema.
        if (sameName(first, kApplyTagTable))
            return SQLITE_DENY;
        // Limited to main because the TEMP view has the same name and must still show the
        // session's own password. Ignoring rather than denying lets a query that lists all the
        // columns go on.
        if (database && std::strcmp(database, "main") == 0 && sameName(first, "Fornecedores") && sameName(second, "Senha"))
            return SQLITE_IGNORE; // reads as NULL
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return sameName(second, "load_extension") || isUnboundedFunction(second) ? SQLITE_DENY : SQLITE_OK;
    default:
        return SQLITE_DENY; // writes, DDL, PRAGMA, ATTACH, transactions
    }
}

// A nonzero answer makes SQLite interrupt the statement.
int progress(void *context)
{
    return static_cast<const SqliteSession *>(context)->pastDeadline() ? 1 : 0;
}

// Identifiers cannot be bound as parameters, so they are quoted into the SQL text with inner
// quotes doubled: a"b becomes "a""b".
QString quotedName(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Ends the restricted stretch on every way out.
class RestrictedScope
{
public:
    explicit RestrictedScope(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    // Clears the flag instead of restoring its earlier value, so scopes must not be nested.
    ~RestrictedScope() { m_flag = false; }

private:
    bool &m_flag;
};

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

} // namespace

// SQLite keeps the raw this pointer for both callbacks, so the session must stay at one address
// while the connection is open.
SqliteSession::SqliteSession(const QString &path, const QStringList &supplierColumns, SqliteWriter &writer,
                             int queryTimeoutMs, qint64 maxResultBytes)
    : m_db(path, SqliteConnection::Mode::ReadOnly)
    , m_supplierColumns(supplierColumns)
    , m_writer(writer)
    , m_queryTimeoutMs(queryTimeoutMs)
    , m_maxResultBytes(maxResultBytes)
{
    m_db.command(QStringLiteral("PRAGMA query_only = 1"));
    sqlite3_set_authorizer(m_db.handle(), authorize, this);
    sqlite3_progress_handler(m_db.handle(), 1000, progress, this);
    applyQueryLimits(m_db.handle());
}

void SqliteSession::noteDenied(const char *function)
{
    m_denied = true;
    if (function)
        m_deniedFunction = QString::fromUtf8(function).toLower();
}

// The limit itself still passes: with 5000 ms, 5000 is in time and 5001 is late.
bool SqliteSession::pastDeadline() const
{
    return m_restricted && m_queryClock.isValid() && m_queryClock.elapsed() > m_queryTimeoutMs;
}

// Names main explicitly, since after bindSupplier the bare name would find the view, which lacks
// other suppliers' passwords. Several suppliers may share a CNPJ; they come in code order.
QList<SupplierAccount> SqliteSession::suppliersWithCnpj(const QString &cnpjDigits)
{
    QList<SupplierAccount> accounts;
    const SqlRows rows = m_db.query(QStringLiteral("SELECT CodFor, Senha FROM main.Fornecedores WHERE CnpjFor = $1 "
                                                   "AND CodFor IS NOT NULL ORDER BY CodFor"),
                                    {cnpjDigits});
    for (const QVariantList &row : rows.rows)
        accounts.append({row.at(0).toInt(), row.at(1).toString()});
    return accounts;
}

// Rebuilds the view from scratch, so it may be called again for another supplier. With columns
// CodFor and Senha it selects F."CodFor" AS "CodFor", S.Senha AS "Senha"; the LEFT JOIN keeps the
// other suppliers' rows, with a NULL password.
void SqliteSession::bindSupplier(int codFor)
{
    const SqlRows own = m_db.query(QStringLiteral("SELECT Senha FROM main.Fornecedores WHERE CodFor = $1"), {codFor});
    QStringList columns;
    for (const QString &column : m_supplierColumns)
        columns.append(column.compare(QLatin1String("Senha"), Qt::CaseInsensitive) == 0
                           ? QStringLiteral("S.Senha AS %1").arg(quotedName(column))
                           : QStringLiteral("F.%1 AS %1").arg(quotedName(column)));
    // The TEMP schema is the only one this read-only connection may write, and only here.
    m_db.command(QStringLiteral("PRAGMA query_only = 0"));
    try {
        m_db.executeScript(QStringLiteral("DROP VIEW IF EXISTS temp.Fornecedores; "
                                          "DROP TABLE IF EXISTS temp.RemotoSenhaPropria; "
                                          "CREATE TEMP TABLE RemotoSenhaPropria (CodFor INTEGER PRIMARY KEY, Senha TEXT)"));
        // A supplier that was not found gets a row with a NULL password.
        m_db.execute(QStringLiteral("INSERT INTO temp.RemotoSenhaPropria (CodFor, Senha) VALUES ($1, $2)"),
                     {codFor, own.rows.isEmpty() ? QVariant() : own.rows.first().first()});
        m_db.executeScript(QStringLiteral("CREATE TEMP VIEW Fornecedores AS SELECT %1 FROM main.Fornecedores F "
                                          "LEFT JOIN temp.RemotoSenhaPropria S ON S.CodFor = F.CodFor")
                               .arg(columns.join(QStringLiteral(", "))));
    } catch (...) {
        // Without this, a failed bind would leave query_only off for the queries that follow.
        m_db.command(QStringLiteral("PRAGMA query_only = 1"));
        throw;
    }
    m_db.command(QStringLiteral("PRAGMA query_only = 1"));
}

// Prepares the text under the restrictions, checks it is one read-only SELECT and reads its rows
// with read(statement, limit), turning the engine's interruptions into refusals.
template<typename Read>
auto SqliteSession::runConsulta(const QString &sql, Read &&read)
{
    checkConsultaText(sql, Engine::Sqlite);
    RestrictedScope scope(m_restricted);
    // Cleared for each query, or an earlier denial would be blamed for this one's error.
    m_denied = false;
    m_deniedFunction.clear();
    // Started before the prepare, so compiling counts towards the timeout too.
    m_queryClock.start();

    // tail and end point into this buffer, so it must outlive the loop below.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db.handle(), text.constData(), int(text.size()), &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK && !m_deniedFunction.isEmpty())
        throw Refusal(QStringLiteral("Comando recusado: a função %1 não é permitida em consultas.").arg(m_deniedFunction));
    // The mask reduces an extended result code to its primary one: 279 & 0xFF is 23, SQLITE_AUTH.
    if (rc != SQLITE_OK && (m_denied || (rc & 0xFF) == SQLITE_AUTH))
        throw Refusal(QStringLiteral("Comando recusado: a consulta usa um recurso não permitido (%1).")
                          .arg(QString::fromUtf8(sqlite3_errmsg(m_db.handle()))));
    if (rc != SQLITE_OK) {
        if (const std::optional<QString> refusal = queryLimitRefusal(QString::fromUtf8(sqlite3_errmsg(m_db.handle()))))
            throw Refusal(*refusal);
        m_db.fail(rc, QStringLiteral("Erro na consulta"));
    }
    // Text with only blanks or comments prepares without error but gives no statement.
    if (!statement)
        throw Refusal(QStringLiteral("Comando recusado: a consulta está vazia."));
    // Whatever follows the statement may be blanks, semicolons and comments only.
    const char *end = text.constData() + text.size();
    // Each turn compiles the next piece: after "SELECT 1; ; -- x" the pieces give no statement and
    // the loop ends, while "SELECT 1; SELECT 2" gives a second one and is refused.
    while (tail && tail < end) {
        sqlite3_stmt *next = nullptr;
        const char *after = nullptr;
        rc = sqlite3_prepare_v2(m_db.handle(), tail, int(end - tail), &next, &after);
        sqlite3_finalize(next);
        if (next || rc != SQLITE_OK)
            throw Refusal(QStringLiteral("Comando recusado: envie uma única consulta SELECT por vez."));
        // No progress was made, so another turn would repeat forever.
        if (after == tail)
            break;
        tail = after;
    }
    // EXPLAIN needs its own test: for a SELECT it is read-only and has columns too.
    if (!sqlite3_stmt_readonly(statement.get()) || sqlite3_stmt_isexplain(statement.get())
        || sqlite3_column_count(statement.get()) == 0)
        throw Refusal(QStringLiteral("Comando recusado: só é permitida uma consulta SELECT, que apenas lê dados."));
    try {
        // Runs while scope is still active, so the deadline holds for reading. The result must not
        // point into the statement, which is finalized on return.
        return read(statement.get(), m_maxResultBytes);
    } catch (const SqlError &error) {
        if (error.kind() == SqlError::Kind::Interrupted)
            throw Refusal(
                QStringLiteral("A consulta passou de %1 segundos e foi interrompida.").arg(m_queryTimeoutMs / 1000.0));
        if (error.kind() == SqlError::Kind::TooLarge)
            throw Refusal(QStringLiteral("A consulta devolve dados demais para uma resposta; restrinja-a."));
        // A limit can also be met only while running, when a computed value grows too long.
        if (const std::optional<QString> refusal = queryLimitRefusal(error.message()))
            throw Refusal(*refusal);
        throw;
    }
}

QByteArray SqliteSession::consultaReply(quint64 id, const QString &sql)
{
    const RawRows rows = runConsulta(sql, [](sqlite3_stmt *statement, qint64 limit) {
        return SqliteConnection::readRaw(statement, limit);
    });
    return replyFromRows(id, rows);
}

data::ApplyResult SqliteSession::apply(const ApplyRequest &request)
{
    return m_writer.submit(request);
}

} // namespace cotacao::server
