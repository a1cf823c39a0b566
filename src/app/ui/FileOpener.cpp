/*
 * Builds URLs with fromLocalFile instead of parsing the path as a URL, where a '#' would start a
 * fragment.
 */
#include "FileOpener.h"

#include <QDesktopServices>

namespace cotacao::app {

QUrl localFileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

FileOpener desktopFileOpener()
{
    return [](const QString &path) { return QDesktopServices::openUrl(localFileUrl(path)); };
}

} // namespace cotacao::app
