/*
 * Picks between two candidate paths by looking at the disk at each call.
 */
#include "ManualLocation.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cotacao::app {

QString manualPath()
{
    return manualPathFor(QCoreApplication::applicationDirPath(), QLatin1String(kInstalledManual));
}

QString manualPathFor(const QString &programFolder, const QString &installed)
{
    const QString beside = programFolder + QStringLiteral("/manual.pdf");
    // An installed manual wins only when nothing lies beside the program, so a local copy takes
    // precedence.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
    return beside;
}

} // namespace cotacao::app
