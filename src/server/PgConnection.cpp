/*
 * Wraps one libpq connection: sends statements, turns failures into SqlError and text results into
 * typed values. query and execute go through run, which prepares each distinct text once, while
 * executeScript and queryOnce send theirs unprepared. Commands waiting in m_queued leave with the
 * next of these calls, as a pipeline through afterQueued or joined in front of a script. check
 * frees a failed result and throws. rowsFromResult and appendRawRows convert the same types
 * separately, so a change to one must be made in the other.
 */
#include "PgConnection.h"

#include "RawRows.h"

#include <libpq-fe.h>

#include <memory>
#include <utility>
#include <vector>

namespace cotacao::server {

namespace {

// Type OIDs of pg_type.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
              kVarchar = 1043, kNumeric = 1700;

struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Sorts by SQLSTATE: class 23 is a broken constraint (23505, a duplicate key), 57014 a cancelled
// query, and the Busy ones a serialization failure, a deadlock and a lock not available. An empty
// state, as when there was no result, gives Other.
SqlError::Kind kindOf(const QByteArray &state)
{
    if (state.startsWith("23"))
        return SqlError::Kind::Constraint;
    if (state == "57014")
        return SqlError::Kind::Interrupted;
    if (state == "40001" || state == "40P01" || state == "55P03")
        return SqlError::Kind::Busy;
    return SqlError::Kind::Other;
}

ColumnType columnType(const PGresult *result, int column)
{
    ColumnType out;
    const Oid oid = PQftype(result, column);
    switch (oid) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kBool:
        out.type = data::FieldType::Integer;
        break;
    case kFloat4:
    case kFloat8:
    case kNumeric:
        out.type = data::FieldType::Float;
        break;
    case kBpchar:
    case kVarchar: {
        out.type = data::FieldType::Text;
        const int modifier = PQfmod(result, column);
        // The modifier of these types is the declared length plus 4: varchar(50) reports 54 and
        // gives 50. Without a declared length it is -1, which gives 0.
        out.size = modifier > 4 ? modifier - 4 : 0;
        break;
    }
    default:
        out.type = data::FieldType::Text;
        break;
    }
    return out;
}

QVariant valueOf(const PGresult *result, int row, int column, Oid oid)
{
    // Tested first, because PQgetvalue returns an empty string for NULL too.
    if (PQgetisnull(result, row, column))
        return QVariant();
    const char *text = PQgetvalue(result, row, column);
    switch (oid) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
        return QVariant(qint64(QByteArray(text).toLongLong()));
    case kBool:
        return QVariant(qint64(text[0] == 't' ? 1 : 0));
    case kFloat4:
    case kFloat8:
    case kNumeric:
        return QVariant(QByteArray(text).toDouble());
    default:
        return QVariant(QString::fromUtf8(text, PQgetlength(result, row, column)));
    }
}

// Without a processor libpq prints notices to stderr, such as the one DROP VIEW IF EXISTS raises
// for a missing view.
void ignoreNotice(void *, const char *) {}

} // namespace

// The column types are looked up once, before the rows. A result without columns, such as a plain
// command's, gives no rows.
SqlRows rowsFromResult(const PGresult *result)
{
    SqlRows out;
    const int columns = PQnfields(result);
    std::vector<Oid> oids(columns);
    for (int c = 0; c < columns; ++c) {
        out.columns.append(QString::fromUtf8(PQfname(result, c)));
        out.types.append(columnType(result, c));
        oids[c] = PQftype(result, c);
    }
    const int rows = PQntuples(result);
    out.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(valueOf(result, r, c, oids[c]));
        out.rows.append(std::move(row));
    }
    return out;
}

void describeColumns(RawRows &rows, const PGresult *result)
{
    rows.columns.clear();
    rows.types.clear();
    for (int c = 0; c < PQnfields(result); ++c) {
        rows.columns.append(QString::fromUtf8(PQfname(result, c)));
        rows.types.append(columnType(result, c));
    }
}

// Appends the cells row by row in column order, so the reader must know the column count from
// describeColumns. NULLs and numbers add nothing to the bytes returned.
qint64 appendRawRows(RawRows &rows, const PGresult *result)
{
    qint64 textBytes = 0;
    const int columns = PQnfields(result);
    for (int r = 0; r < PQntuples(result); ++r) {
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, r, c)) {
                rows.appendNull();
                continue;
            }
            const char *text = PQgetvalue(result, r, c);
            switch (PQftype(result, c)) {
            case kInt2:
            case kInt4:
            case kInt8:
            case kOid:
                rows.appendInteger(QByteArray(text).toLongLong());
                break;
            case kBool:
                rows.appendInteger(text[0] == 't' ? 1 : 0);
                break;
            case kFloat4:
            case kFloat8:
            case kNumeric:
                rows.appendFloat(QByteArray(text).toDouble());
                break;
            default: {
                const int size = PQgetlength(result, r, c);
                rows.appendText(text, size);
                textBytes += size;
            }
            }
        }
        ++rows.rowCount;
    }
    return textBytes;
}

PgConnection::PgConnection(const QString &url, const QString &options)
{
    const QByteArray dbname = url.toUtf8();
    const QByteArray settings = options.toUtf8();
    // Both arrays end at the first null keyword, so without options only dbname is read.
    const char *keywords[] = {"dbname", options.isEmpty() ? nullptr : "options", nullptr};
    const char *values[] = {dbname.constData(), settings.constData(), nullptr};
    // The last argument lets dbname hold a whole connection URL instead of a bare name.
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // Copied before PQfinish, which frees libpq's message. The destructor does not run when a
        // constructor throws, so the connection is closed here.
        const QString message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        PQfinish(m_conn);
        m_conn = nullptr;
        throw SqlError(SqlError::Kind::Other, QStringLiteral("Não foi possível conectar ao PostgreSQL: %1").arg(message));
    }
    PQsetNoticeProcessor(m_conn, ignoreNotice, nullptr);
    // Names and values are encoded and decoded as UTF-8 throughout, whatever encoding the database
    // uses.
    executeScript(QStringLiteral("SET client_encoding = 'UTF8'"));
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

bool PgConnection::isOpen() const
{
    // Reads what the server sent meanwhile without waiting: a connection it ended (a restart)
    // shows up as bad only then. Its farewell message comes first, the end of the stream on
    // the next read.
    for (int read = 0; read < 2 && PQstatus(m_conn) == CONNECTION_OK; ++read)
        if (!PQconsumeInput(m_conn))
            break;
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::isIdle() const
{
    return isOpen() && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
}

// With the handle null, the destructor's PQfinish does nothing and isOpen returns false, so the
// query pool drops the connection instead of lending it again.
void PgConnection::abandon()
{
    PQfinish(m_conn);
    m_conn = nullptr;
}

int PgConnection::backendPid() const
{
    return PQbackendPID(m_conn);
}

// On success the caller gets the result back and must clear it. A null result stands for a failed
// send or a lost connection, and the message then comes from the connection. A single-row result
// would count as a failure here, so RowReader handles those itself.
PGresult *PgConnection::check(PGresult *result, const QString &what) const
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    QString message;
    QByteArray state;
    if (result) {
        message = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        PQclear(result);
    }
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    // libpq's text for a dropped connection says nothing a supplier can act on.
    if (PQstatus(m_conn) == CONNECTION_BAD)
        throw SqlError(SqlError::Kind::Other,
                       QStringLiteral("o servidor de compras perdeu a conexão com o banco de dados (ele foi reiniciado "
                                      "ou parou). Tente de novo."),
                       state);
    throw SqlError(kindOf(state), QStringLiteral("%1: %2").arg(what, message), state);
}

// Names run s1, s2 and so on by cache size; they stay unique because no entry is ever removed. A
// text enters the cache only once the server has accepted it. The cache assumes that the server
// still holds each statement, so DISCARD ALL must not run on a connection that goes on using query
// or execute. Preparing goes ahead of the queued commands, which stay queued if it fails.
PGresult *PgConnection::run(const QString &sql, const QVariantList &params)
{
    QByteArray name = m_statements.value(sql);
    if (name.isEmpty()) {
        name = "s" + QByteArray::number(m_statements.size() + 1);
        PQclear(check(PQprepare(m_conn, name.constData(), sql.toUtf8().constData(), 0, nullptr),
                      QStringLiteral("Erro ao preparar comando")));
        m_statements.insert(sql, name);
    }
    // texts owns the bytes that values points to, so both are sized before the loop and must live
    // until the statement is sent. An entry left null reaches the server as SQL NULL.
    std::vector<QByteArray> texts(params.size());
    std::vector<const char *> values(params.size(), nullptr);
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &value = params.at(i);
        if (value.isNull())
            continue;
        // 17 significant digits bring a double back exactly. What is neither floating point nor
        // string goes out as an integer, true as 1, so a date must be passed as a string.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            texts[i] = QByteArray::number(value.toDouble(), 'g', 17);
        else if (value.typeId() == QMetaType::QString)
            texts[i] = value.toString().toUtf8();
        else
            texts[i] = QByteArray::number(value.toLongLong());
        values[i] = texts[i].constData();
    }
    PGresult *result = m_queued.isEmpty()
                         ? PQexecPrepared(m_conn, name.constData(), int(params.size()), values.data(), nullptr, nullptr, 0)
                         : afterQueued([&] {
                               return PQsendQueryPrepared(m_conn, name.constData(), int(params.size()), values.data(),
                                                          nullptr, nullptr, 0);
                           });
    return check(result, QStringLiteral("Erro ao executar comando"));
}

// Each queued command must be a single statement, as PQsendQueryParams takes no more. With one
// sync at the end, the server skips everything after the first failure.
PGresult *PgConnection::afterQueued(const std::function<int()> &send)
{
    // Emptied before sending, so that commands that failed are not sent again with the next
    // statement.
    const QList<QByteArray> queued = std::exchange(m_queued, {});
    if (!PQenterPipelineMode(m_conn))
        return nullptr;
    bool sent = true;
    for (const QByteArray &command : queued)
        sent = sent && PQsendQueryParams(m_conn, command.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    sent = sent && send() && PQpipelineSync(m_conn);
    // Each statement's results end with a null; a statement after a failure comes back aborted.
    PGresult *failure = nullptr;
    PGresult *statement = nullptr;
    // The last round reads the statement: with two queued commands, rounds 0 and 1 are theirs and
    // round 2 is its own. If command 0 fails, its result is kept and the aborted ones after it are
    // cleared. A failure of the statement itself is returned as its result, for check to report.
    for (qsizetype i = 0; sent && i <= queued.size(); ++i) {
        while (PGresult *result = PQgetResult(m_conn)) {
            const ExecStatusType status = PQresultStatus(result);
            const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
            if (i == queued.size() && !statement && !failure)
                statement = result;
            else if (failed && status != PGRES_PIPELINE_ABORTED && !failure && !statement)
                failure = result;
            else
                PQclear(result);
        }
    }
    if (sent) {
        // The sync has a result of its own; left unread, it would keep PQexitPipelineMode from
        // succeeding.
        PGresult *sync = PQgetResult(m_conn); // the end of the pipeline
        PQclear(sync);
    }
    if (!PQexitPipelineMode(m_conn) || !sent) {
        PQclear(failure);
        PQclear(statement);
        return nullptr;
    }
    if (failure) {
        PQclear(statement);
        return failure;
    }
    return statement;
}

SqlRows PgConnection::query(const QString &sql, const QVariantList &params)
{
    Result result(run(sql, params));
    return rowsFromResult(result.get());
}

qint64 PgConnection::execute(const QString &sql, const QVariantList &params)
{
    Result result(run(sql, params));
    // PQcmdTuples gives an empty text for a command that counts no rows, such as CREATE, which
    // becomes 0.
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

void PgConnection::executeScript(const QString &sql)
{
    // The queued commands lead the script: one message, run in order, stopped at a failure.
    QByteArray script = std::exchange(m_queued, {}).join("; ");
    if (!script.isEmpty())
        script += "; ";
    script += sql.toUtf8();
    // PQexec returns the result of the last command it ran, which after a failure is the failed
    // one, so check sees an error from anywhere in the script.
    PQclear(check(PQexec(m_conn, script.constData()), QStringLiteral("Erro ao executar comando")));
}

SqlRows PgConnection::queryOnce(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    // Captures text by reference, which holds because afterQueued calls it before returning.
    const auto send = [&] { return PQsendQueryParams(m_conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0); };
    Result result(check(m_queued.isEmpty()
                            ? PQexecParams(m_conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                            : afterQueued(send),
                        QStringLiteral("Erro ao executar consulta")));
    return rowsFromResult(result.get());
}

} // namespace cotacao::server
