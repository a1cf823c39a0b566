/*
 * Redirects the known-servers file once per process: the static folder lasts until the process
 * ends, and the static path installs the override while it is initialized.
 */
#include "TemporaryKnownServers.h"

#include "remote/KnownServers.h"

#include <QDir>
#include <QTemporaryDir>

namespace cotacao::testsupport {

QString useTemporaryKnownServers()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = QDir(folder.path()).filePath(QStringLiteral("servidores-conhecidos"));
        remote::KnownServers::setPathOverride(file);
        return file;
    }();
    return path;
}

} // namespace cotacao::testsupport
