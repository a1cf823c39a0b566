/*
 * Gives a test a file system that is small, read-only or full. Each factory hands back a Mount
 * even when mounting failed, with the system's reason in it, so the caller must ask before relying
 * on it. The mounted flag decides who unmounts: it is set only after a mount call succeeded,
 * passes on with a move, and is cleared by the first unmount, which makes a later one, the
 * destructor's included, do nothing.
 */
#include "Mounts.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace cotacao::faults {

namespace {

// Reads errno, so it has to be called straight after the failed system call.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

Mount::Mount(QString path)
    : m_path(std::move(path))
{
}

Mount::Mount(Mount &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_error(std::move(other.m_error))
    , m_mounted(other.m_mounted)
{
    // Leaves one owner: otherwise the moved-from object's destructor would call umount2 as well.
    other.m_mounted = false;
}

Mount::~Mount()
{
    unmount();
}

Mount Mount::tmpfs(const QString &where, qint64 bytes)
{
    Mount mount(where);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", where.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        mount.m_error = systemError("mount -t tmpfs");
    else
        mount.m_mounted = true;
    return mount;
}

Mount Mount::readOnlyBind(const QString &folder)
{
    Mount mount(folder);
    const QByteArray path = folder.toLocal8Bit();
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        mount.m_error = systemError("mount --bind");
        return mount;
    }
    mount.m_mounted = true;
    // Linux ignores MS_RDONLY on the call that creates a bind mount, so read-only takes this
    // second remount.
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        mount.m_error = systemError("mount -o remount,bind,ro");
    // Half done (bound but writable) is no read-only folder: undo it.
    if (!mount.m_error.isEmpty())
        mount.unmount();
    return mount;
}

void Mount::unmount()
{
    if (!m_mounted)
        return;
    if (::umount2(m_path.toLocal8Bit().constData(), 0) != 0)
        ::umount2(m_path.toLocal8Bit().constData(), MNT_DETACH); // a file still open in it
    m_mounted = false;
}

QString fillFileSystem(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("filler"));
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    static const QByteArray block(64 * 1024, 'x');
    // Large blocks first, then single bytes down to the last free one.
    for (qsizetype size = block.size(); size > 0; size /= 2)
        while (::write(fd, block.constData(), size_t(size)) == ssize_t(size)) {
        }
    ::fsync(fd);
    ::close(fd);
    return path;
}

} // namespace cotacao::faults
