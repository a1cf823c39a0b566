#include "KeyFileStore.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cotacao::data::directory {

namespace {

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}

} // namespace

bool placeKeyFile(const QString &path, const QByteArray &key)
{
    // Written under a temporary name and linked into place: link() never replaces a key that
    // another instance of the program created meanwhile.
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const bool written = writeAll(fd, key);
    ::close(fd);
    const int linked = written ? ::link(temp.constData(), QFile::encodeName(path).constData()) : -1;
    const int linkError = errno;
    ::unlink(temp.constData());
    return linked == 0 || (written && linkError == EEXIST);
}

} // namespace cotacao::data::directory
