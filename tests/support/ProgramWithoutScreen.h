#pragma once

#include <QString>
#include <QStringList>

namespace cotacao::testsupport {

// What the built program did when started with no display at all.
struct ProgramRun
{
    bool started = false; // built, and finished within the wait
    bool crashed = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// Runs COTACAO_BIN_DIR/cotacao with `arguments` and without DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM, waiting up to 30 s.
ProgramRun runProgramWithoutScreen(const QStringList &arguments);

} // namespace cotacao::testsupport
