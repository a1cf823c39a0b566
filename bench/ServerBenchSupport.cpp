/*
 * Gathers a figure's values over several rounds and prints them as one JSON line, and runs pgbench
 * against a PostgreSQL server that lives as long as its OwnPostgres object. The constructor starts
 * the server through a script and takes the URL from the script's output; the databases and
 * pgbench runs that follow use the address kept from it. The rate and mean latency are searched
 * for in pgbench's text, while single latencies come from its log files and suit percentile(). A
 * server that does not start, a script that cannot be written and a run without a rate are thrown
 * as Error.
 */
#include "ServerBenchSupport.h"

#include "data/Error.h"
#include "server/DemoData.h"
#include "server/PgConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace cotacao::bench {

namespace {

// Found from the path of this source compiled into the program, so the source tree must still be
// in place when the benchmark runs.
QString scriptsDir()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral("../scripts"));
}

// Six significant digits; a large value turns to exponent form, as 1234567 to 1.23457e+06, which
// JSON accepts.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 6);
}

QByteArray spread(const Rounds &rounds)
{
    return "[" + number(rounds.min()) + ", " + number(rounds.max()) + "]";
}

// The text goes in unescaped, so it must hold no quote or backslash for the line to stay valid
// JSON.
QByteArray quoted(const QString &text)
{
    return "\"" + text.toUtf8() + "\"";
}

// The first group of the first match as a number, or 0 without a match; pgbench() relies on that 0
// to notice a failed run.
double captured(const QString &text, const char *pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(QLatin1String(pattern)).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// The third field of each line of pgbench's per-transaction logs: its latency in microseconds.
std::vector<float> loggedLatencies(const QDir &folder)
{
    std::vector<float> latencies;
    // With several threads pgbench writes a log for each, all with this prefix, so the latencies
    // come out file by file and not in order of time.
    for (const QString &name : folder.entryList({QStringLiteral("pgbench_log*")}, QDir::Files)) {
        QFile log(folder.filePath(name));
        if (!log.open(QIODevice::ReadOnly))
            continue;
        while (!log.atEnd()) {
            // simplified() drops the line's end and joins runs of blanks, so that the split gives
            // one entry per field.
            const QList<QByteArray> fields = log.readLine().simplified().split(' ');
            if (fields.size() >= 3)
                latencies.push_back(fields.at(2).toFloat());
        }
    }
    return latencies;
}

} // namespace

// Sorts a copy, leaving the rounds in the order they were added. With an even count it takes the
// upper of the two middle values: of four rounds, the third smallest.
double Rounds::median() const
{
    std::vector<double> sorted = m_values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

double Rounds::min() const
{
    return m_values.empty() ? 0 : *std::min_element(m_values.begin(), m_values.end());
}

double Rounds::max() const
{
    return m_values.empty() ? 0 : *std::max_element(m_values.begin(), m_values.end());
}

void printFigure(const RoundsFigure &figure)
{
    // An empty anchor name is what marks a figure without one: its anchor fields become null, and
    // the anchor's spread and rounds are left out.
    const bool anchored = !figure.anchor.isEmpty();
    QByteArray line = "FIGURE {\"name\": " + quoted(figure.name) + ", \"value\": " + number(figure.value.median())
                    + ", \"unit\": " + quoted(figure.unit) + ", \"spread\": " + spread(figure.value)
                    + ", \"rounds\": " + QByteArray::number(figure.value.count());
    line += ", \"anchor\": " + (anchored ? quoted(figure.anchor) : QByteArray("null"));
    line += ", \"anchor_value\": " + (anchored ? number(figure.anchorValue.median()) : QByteArray("null"));
    line += ", \"anchor_unit\": " + (anchored ? quoted(figure.unit) : QByteArray("null"));
    if (anchored)
        line += ", \"anchor_spread\": " + spread(figure.anchorValue)
              + ", \"anchor_rounds\": " + QByteArray::number(figure.anchorValue.count());
    line += ", \"target\": " + (figure.target ? number(*figure.target) : QByteArray("null"));
    line += QByteArray(", \"higher_is_better\": ") + (figure.higherIsBetter ? "true" : "false") + "}";
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Goes to stderr so that stdout keeps the figure lines to itself.
void printWriterLines(const QString &serverLog)
{
    for (const QString &line : serverLog.split(u'\n'))
        if (line.contains(QLatin1String("SQLite writer")))
            std::fprintf(stderr, "%s\n", qPrintable(line));
}

// Takes its own copy because nth_element reorders it; that places the one value needed without a
// full sort.
double percentile(std::vector<float> values, double fraction)
{
    if (values.empty())
        return 0;
    // Of ten values, 0.5 gives index 5, the sixth smallest; 1.0 would give 10, one past the end,
    // and is held to 9, the largest.
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(at), values.end());
    return values[at];
}

// m_state is built from m_dir, so m_dir must stay declared before it in the class.
OwnPostgres::OwnPostgres()
    : m_state(m_dir.filePath(QStringLiteral("pg.state")))
{
    QProcess start;
    start.start(scriptsDir() + QStringLiteral("/pg-test-server"), {QStringLiteral("start"), m_state});
    start.waitForFinished(120000);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("COTACAO_TEST_PG_URL=(\\S+)"))
                                              .match(QString::fromUtf8(start.readAllStandardOutput()));
    // The URL in the output decides whether the start succeeded, not the script's exit code.
    if (!match.hasMatch())
        throw Error(QStringLiteral("PostgreSQL did not start: ") + QString::fromUtf8(start.readAllStandardError()));
    m_adminUrl = match.captured(1);
    const QUrl url(m_adminUrl);
    // Kept apart from the URL because pgbench is given host and port as separate arguments.
    m_host = url.host();
    m_port = url.port();
}

// Runs before the members are destroyed, so the folder of the state file still exists while the
// script stops the server.
OwnPostgres::~OwnPostgres()
{
    QProcess::execute(scriptsDir() + QStringLiteral("/pg-test-server"), {QStringLiteral("stop"), m_state});
}

void OwnPostgres::createDemoDatabase(const QString &name, const QStringList &seed) const
{
    {
        // A database has to be created over a connection to another one; the block closes this
        // connection before the new database is opened. The name goes in unquoted and PostgreSQL
        // folds it to lower case, while the URL below and pgbench use it as given, so it must be a
        // plain lower-case identifier.
        server::PgConnection admin(m_adminUrl);
        admin.executeScript(QStringLiteral("CREATE DATABASE %1").arg(name));
    }
    QUrl url(m_adminUrl);
    url.setPath(QLatin1Char('/') + name);
    server::PgConnection db(url.toString());
    server::initDemoDatabase(db);
    for (const QString &sql : seed)
        db.executeScript(sql);
    // Gives the planner statistics of the rows just loaded; pgbench() passes -n, so no vacuum
    // happens there. PostgreSQL refuses VACUUM inside a transaction block.
    db.executeScript(QStringLiteral("VACUUM ANALYZE"));
}

OwnPostgres::PgBench OwnPostgres::pgbench(const QString &database, const QByteArray &script, int clients, int threads,
                                          int seconds, bool logLatencies) const
{
    // Holds the script and the logs and is removed on return, so the latencies must be read before
    // then.
    QTemporaryDir work;
    QFile scriptFile(work.filePath(QStringLiteral("script.sql")));
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script) != script.size())
        throw Error(QStringLiteral("the pgbench script could not be written"));
    // Writes out what QFile still buffers before pgbench opens the file by name.
    scriptFile.close();
    QStringList arguments{QStringLiteral("-n"),       QStringLiteral("-h"),     m_host,
                          QStringLiteral("-p"),       QString::number(m_port),  QStringLiteral("-U"),
                          QStringLiteral("postgres"), QStringLiteral("-c"),     QString::number(clients),
                          QStringLiteral("-j"),       QString::number(threads), QStringLiteral("-M"),
                          QStringLiteral("prepared"), QStringLiteral("-f"),     scriptFile.fileName(),
                          QStringLiteral("-T"),       QString::number(seconds)};
    if (logLatencies)
        arguments << QStringLiteral("-l") << QStringLiteral("--log-prefix=%1/pgbench_log").arg(work.path());
    arguments << database;
    QProcess process;
    process.start(QStringLiteral("pgbench"), arguments);
    // Allows two minutes beyond the measured time for connecting and finishing.
    process.waitForFinished((seconds + 120) * 1000);
    PgBench run;
    run.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    run.tps = captured(run.output, "tps = ([0-9.]+)");
    // From milliseconds to microseconds, the unit of the logged latencies: 1.25 ms becomes 1250.
    run.latencyAverageUs = captured(run.output, "latency average = ([0-9.]+) ms") * 1000.0;
    if (logLatencies)
        run.latenciesUs = loggedLatencies(QDir(work.path()));
    // A pgbench that was not found, failed or printed no rate ends here with tps 0; the error
    // carries the last 2000 characters of its output.
    if (run.tps <= 0)
        throw Error(QStringLiteral("pgbench failed:\n") + run.output.right(2000));
    return run;
}

} // namespace cotacao::bench
