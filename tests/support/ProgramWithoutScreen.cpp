/*
 * Starts the built cotacao program with the three display variables removed from a copy of the
 * test's environment, then gathers its exit state and both output streams into one ProgramRun.
 */
#include "ProgramWithoutScreen.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace cotacao::testsupport {

ProgramRun runProgramWithoutScreen(const QStringList &arguments)
{
    ProgramRun run;
    const QString program = qEnvironmentVariable("COTACAO_BIN_DIR") + QStringLiteral("/cotacao");
    if (!QFileInfo(program).isExecutable()) {
        run.standardError = program + QStringLiteral(" is not built");
        return run;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Also false when the program could not start or still runs after 30 s; in the latter case
    // QProcess's destructor kills it on return.
    run.started = process.waitForFinished(30000);
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError += QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace cotacao::testsupport
