/*
 * Keeps confirmed server fingerprints in a small text file, read afresh for every lookup or
 * change. pin() and forget() load all lines, alter the list and write the whole of it back; no
 * copy stays in memory between calls. Addresses are compared as exact text, so callers should pass
 * the form pinAddress gives.
 */
#include "KnownServers.h"

#include "Endereco.h"
#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace cotacao::remote {

namespace {
// Shared by the whole process, but consulted only in defaultPath(): an object already constructed
// keeps its path.
QString g_pathOverride;
}

KnownServers::KnownServers(QString path)
    : m_path(std::move(path))
{
}

void KnownServers::setPathOverride(const QString &path)
{
    g_pathOverride = path;
}

QString KnownServers::defaultPath()
{
    if (!g_pathOverride.isEmpty())
        return g_pathOverride;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("servidores-conhecidos"));
}

QList<KnownServers::Line> KnownServers::read() const
{
    QFile file(m_path);
    QList<Line> lines;
    // A file that cannot be opened, as before the first pin, counts as having no pins.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char('\t'));
        // Lines of another shape are passed over, and so vanish at the next write.
        if (fields.size() == 3 && !fields.at(0).isEmpty())
            lines.append({fields.at(0), fields.at(1), fields.at(2)});
    }
    return lines;
}

void KnownServers::write(const QList<Line> &lines)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(m_path, file.errorString()));
    // Set before any line is written, on the temporary file that commit() puts in place of the old
    // one.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const Line &line : lines)
        file.write((line.address + QLatin1Char('\t') + line.fingerprint + QLatin1Char('\t') + line.day + QLatin1Char('\n'))
                       .toUtf8());
    // QSaveFile remembers a failed write and makes commit() return false, so this one check covers
    // the loop above.
    if (!file.commit())
        throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(m_path, file.errorString()));
}

std::optional<QString> KnownServers::fingerprintFor(const QString &address) const
{
    for (const Line &line : read())
        if (line.address == address)
            return line.fingerprint;
    return std::nullopt;
}

void KnownServers::pin(const QString &address, const QString &fingerprint, const QDate &day)
{
    QList<Line> lines = read();
    // Removing first keeps one line per address; the new pin goes to the end.
    lines.removeIf([&](const Line &line) { return line.address == address; });
    lines.append({address, fingerprint, day.toString(Qt::ISODate)});
    write(lines);
}

void KnownServers::forget(const QString &address)
{
    QList<Line> lines = read();
    if (lines.removeIf([&](const Line &line) { return line.address == address; }) > 0)
        write(lines);
}

QString pinAddress(const QString &endereco)
{
    const Endereco parsed = parseEndereco(endereco);
    // Only an IPv6 host contains a colon, and without brackets its end could not be told from the
    // port. So "srv" and "srv:211" share one pin, as do "::1" and "[::1]:211".
    const QString host = parsed.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + parsed.host + QLatin1Char(']')
                                                                : parsed.host;
    return host + QLatin1Char(':') + QString::number(parsed.port);
}

} // namespace cotacao::remote
