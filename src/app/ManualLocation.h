#pragma once

#include <QString>

namespace cotacao::app {

// Where the package puts the manual (a program must not need /usr/share/doc to work).
inline constexpr char kInstalledManual[] = "/usr/share/cotacao/manual.pdf";

// The manual the Help button opens: beside the program (a build, a copy run from its folder),
// else the installed one; beside the program when neither is there, for the desktop to report.
QString manualPath();
QString manualPathFor(const QString &programFolder, const QString &installed);

} // namespace cotacao::app
