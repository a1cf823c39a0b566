/*
 * Runs one query text under limits on time, result size and row size, and turns its failures into
 * a Refusal or an SqlError. runBoundedQuery opens the transaction, sends the wrapped text and lets
 * RowReader take in the results. A limit passed while reading cancels the query, but the results
 * still under way are read and dropped, because libpq takes no new command before they end. The
 * connection is cleaned up or abandoned before the error to throw is chosen.
 */
#include "PgBoundedQuery.h"

#include "QueryText.h"
#include "Refusal.h"

#include <QElapsedTimer>

#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <optional>

namespace cotacao::server {

namespace {

// How long a cancelled query may take to end before its connection is given up.
constexpr int kCancelGraceMs = 5000;

struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// PQcancel only delivers the request, over a connection of its own. The query may still end
// normally or with an error, and its results have to be read either way.
void cancelQuery(PGconn *conn)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    char message[256];
    PQcancel(cancel, message, sizeof message);
    PQfreeCancel(cancel);
}

// Abandoned means that the connection broke with no stop set; once a query was cancelled, run
// returns the reason for the cancel instead.
enum class Stop { None, Timeout, TooLarge, Abandoned };

// Reads the results of the query sent, row by row, into rows.
class RowReader final
{
public:
    // The clock starts here, right after the query was sent. The bounds are held by reference and
    // must outlive the reader.
    RowReader(PgConnection &db, const QueryBounds &bounds)
        : m_db(db)
        , m_bounds(bounds)
    {
        m_clock.start();
    }

    Stop run(RawRows &rows, std::optional<SqlError> &error)
    {
        PGconn *conn = m_db.handle();
        for (;;) {
            if (!waitWhileBusy(conn))
                return m_stop == Stop::None ? Stop::Abandoned : m_stop;
            Result result(PQgetResult(conn));
            if (!result)
                return m_stop;
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
                if (m_stop != Stop::None)
                    continue;
                // In single-row mode a last result without rows follows the rows, so even an empty
                // answer gets its columns described.
                if (rows.columns.isEmpty() && PQnfields(result.get()) > 0)
                    describeColumns(rows, result.get());
                // appendRawRows counts only text, so the 9 bytes a value are added here: a row of
                // two numbers and texts of 10 and 20 bytes counts 30 + 9 * 4 = 66.
                m_bytes += appendRawRows(rows, result.get())
                         + 9 * qint64(PQntuples(result.get())) * PQnfields(result.get());
                if (m_bytes > m_bounds.maxBytes)
                    stop(conn, Stop::TooLarge);
            } else if (m_stop == Stop::None && !error) {
                try {
                    // check frees the failed result and throws. The error is kept instead of
                    // passed on, so that the loop can read to the end; after a stop, the error
                    // that the cancel causes is ignored.
                    m_db.check(result.release(), QStringLiteral("Erro ao executar consulta"));
                } catch (const SqlError &failure) {
                    error = failure;
                }
            }
        }
    }

private:
    void stop(PGconn *conn, Stop why)
    {
        m_stop = why;
        m_stoppedAt = m_clock.elapsed();
        cancelQuery(conn);
    }

    // False when the connection broke or a cancelled query did not end in time.
    bool waitWhileBusy(PGconn *conn)
    {
        while (PQisBusy(conn)) {
            const qint64 now = m_clock.elapsed();
            if (m_stop == Stop::None && now >= m_bounds.timeoutMs)
                stop(conn, Stop::Timeout);
            const qint64 until = m_stop == Stop::None ? m_bounds.timeoutMs : m_stoppedAt + kCancelGraceMs;
            if (m_stop != Stop::None && now >= until)
                return false;
            pollfd socket{PQsocket(conn), POLLIN, 0};
            // Sleeps until data comes or the limit nears, at most a second: with a limit of 30000
            // ms, 1000 ms at 10000 but 600 ms at 29400.
            poll(&socket, 1, int(qBound(qint64(1), until - now, qint64(1000))));
            if (!PQconsumeInput(conn))
                return false;
        }
        return true;
    }

    PgConnection &m_db;
    const QueryBounds &m_bounds;
    QElapsedTimer m_clock;
    Stop m_stop = Stop::None;
    qint64 m_stoppedAt = 0;
    qint64 m_bytes = 0;
};

constexpr char kRowTooLarge[] = " bytes numa linha";

// A row over the limit makes the database cast a text such as '13000000 bytes numa linha' to int,
// which fails with state 22P02 and quotes that text; refusalFor recognises it. The line break
// before the parenthesis ends a trailing -- comment in the query. The arg calls bind to the last
// literal only, so a %1 inside the query is left alone.
QString rowCheckedText(const QString &sql, qint64 maxRowBytes)
{
    return QStringLiteral("SELECT q.* FROM (\n") + withoutTrailingSemicolons(sql, Engine::Postgres)
         + QStringLiteral("\n) q WHERE CASE WHEN pg_column_size(q.*) > %1 THEN (pg_column_size(q.*)::text || '%2')::int "
                          "ELSE 0 END = 0")
               .arg(maxRowBytes)
               .arg(QLatin1String(kRowTooLarge));
}

Refusal tooLargeRefusal()
{
    return Refusal(QStringLiteral("A consulta devolve dados demais para uma resposta; restrinja-a."));
}

// An empty message means that no refusal fits, and the caller then throws the SqlError itself.
Refusal refusalFor(const SqlError &error)
{
    if (error.state() == "22P02" && error.message().contains(QLatin1String(kRowTooLarge)))
        return tooLargeRefusal();
    const QByteArray &state = error.state();
    if (state == "25006")
        return Refusal(QStringLiteral("Comando recusado: só é permitida uma consulta SELECT, que apenas lê dados."));
    if (state == "42501")
        return Refusal(
            QStringLiteral("Comando recusado: a consulta lê dados que não são permitidos (%1).").arg(error.message()));
    if (state == "42601" && error.message().contains(QLatin1String("multiple commands")))
        return Refusal(QStringLiteral("Comando recusado: envie uma única consulta SELECT por vez."));
    return Refusal(QString());
}

Refusal timeoutRefusal(int timeoutMs)
{
    return Refusal(QStringLiteral("A consulta passou de %1 segundos e foi interrompida.").arg(timeoutMs / 1000.0));
}

} // namespace

RawRows runBoundedQuery(PgConnection &db, const QString &sql, const QueryBounds &bounds)
{
    db.executeScript(QStringLiteral("BEGIN READ ONLY; SET LOCAL statement_timeout = %1; SET LOCAL work_mem = '%2kB'")
                         .arg(bounds.timeoutMs)
                         .arg(bounds.workMemKb));
    PGconn *conn = db.handle();
    // The extended protocol takes one statement only.
    if (!PQsendQueryParams(conn, rowCheckedText(sql, bounds.maxRowBytes).toUtf8().constData(), 0, nullptr, nullptr, nullptr,
                           nullptr, 0))
        PQclear(db.check(nullptr, QStringLiteral("Erro ao enviar consulta")));
    // Must come after the send and before the first PQgetResult; otherwise libpq would gather the
    // whole result in memory before maxBytes could be checked.
    PQsetSingleRowMode(conn);

    RawRows rows;
    std::optional<SqlError> error;
    const Stop stop = RowReader(db, bounds).run(rows, error);
    if (stop == Stop::Abandoned && !db.isOpen())
        PQclear(db.check(nullptr, QStringLiteral("Erro ao executar consulta")));
    if (stop != Stop::Abandoned) {
        try {
            // Two separate scripts, because DISCARD ALL cannot run inside a transaction block.
            db.executeScript(QStringLiteral("ROLLBACK"));
            // What a query may have left on the shared connection (session locks, settings) goes.
            db.executeScript(QStringLiteral("DISCARD ALL"));
        } catch (const SqlError &) {
            // A cancel that came late, or a lost connection: it is not used again.
            db.abandon();
            // A failed cleanup is reported only when nothing earlier explains it.
            if (stop == Stop::None && !error)
                throw;
        }
    } else {
        db.abandon();
    }
    if (stop == Stop::Timeout || stop == Stop::Abandoned)
        throw timeoutRefusal(bounds.timeoutMs);
    if (stop == Stop::TooLarge)
        throw tooLargeRefusal();
    if (error) {
        // The server's statement_timeout may fire before the reader's own clock; both give the
        // same refusal.
        if (error->state() == "57014")
            throw timeoutRefusal(bounds.timeoutMs);
        const Refusal refusal = refusalFor(*error);
        if (!refusal.message().isEmpty())
            throw refusal;
        throw *error;
    }
    return rows;
}

} // namespace cotacao::server
