/*
 * Runs a private PostgreSQL server by calling a shell script with a command and a state path
 * inside a temporary folder. The start must succeed before a restart does anything, and its output
 * supplies the URL for connecting. Errors from the script end up in one message that the last
 * failure overwrites.
 */
#include "PgCluster.h"

#include <QProcess>
#include <QRegularExpression>

namespace cotacao::faults {

namespace {

constexpr int kScriptTimeoutMs = 120000;

QString scriptPath()
{
    return qEnvironmentVariable("COTACAO_SOURCE_DIR") + QStringLiteral("/scripts/pg-test-server");
}

} // namespace

PgCluster::PgCluster() = default;

PgCluster::~PgCluster()
{
    stop();
}

bool PgCluster::script(const QString &command, QString *output)
{
    QProcess process;
    process.start(QStringLiteral("bash"), {scriptPath(), command, m_dir.filePath(QStringLiteral("state"))});
    if (!process.waitForFinished(kScriptTimeoutMs)) {
        // The second wait lets the killed process end before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        m_error = QStringLiteral("pg-test-server %1 did not finish in time").arg(command);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("pg-test-server %1 failed: %2")
                      .arg(command, QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool PgCluster::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QString output;
    if (!script(QStringLiteral("start"), &output))
        return false;
    // Set before the URL is looked for, so a server that started without printing one is still
    // stopped by the destructor.
    m_started = true;
    static const QRegularExpression url(QStringLiteral("COTACAO_TEST_PG_URL=(\\S+)"));
    const QRegularExpressionMatch match = url.match(output);
    if (!match.hasMatch()) {
        m_error = QStringLiteral("pg-test-server start printed no URL: %1").arg(output);
        return false;
    }
    m_url = match.captured(1);
    return true;
}

bool PgCluster::restart()
{
    return m_started && script(QStringLiteral("restart"), nullptr);
}

bool PgCluster::stop()
{
    if (!m_started)
        return true;
    // Cleared first, so the destructor does not run the script again after an explicit stop, even
    // one that failed.
    m_started = false;
    return script(QStringLiteral("stop"), nullptr);
}

} // namespace cotacao::faults
