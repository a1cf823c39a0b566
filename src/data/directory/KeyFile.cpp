#include "KeyFile.h"

#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cotacao::data::directory {

namespace {

[[noreturn]] void failKey(const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("A chave de proteção das senhas \"%1\" %2")
                    .arg(QDir::toNativeSeparators(path), reason));
}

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

QByteArray readKeyFile(const QString &path, int size)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        failKey(path, QStringLiteral("não pode ser lida."));
    const QByteArray key = file.read(size + 1);
    if (key.size() != size)
        failKey(path, QStringLiteral("está danificada."));
    return key;
}

QByteArray createKeyFile(const QString &path, int size)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        failKey(path, QStringLiteral("não pode ser criada: a pasta não pode ser criada."));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);

    QByteArray key(size, '\0');
    randombytes_buf(key.data(), size_t(size));

    // Written under a temporary name and linked into place: link() never replaces a key that
    // another instance of the program created meanwhile.
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        failKey(path, QStringLiteral("não pode ser criada."));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const bool written = writeAll(fd, key);
    ::close(fd);
    const int linked = written ? ::link(temp.constData(), QFile::encodeName(path).constData()) : -1;
    const int linkError = errno;
    ::unlink(temp.constData());
    sodium_memzero(key.data(), size_t(key.size()));

    if (linked != 0 && (!written || linkError != EEXIST))
        failKey(path, QStringLiteral("não pode ser criada."));
    return readKeyFile(path, size);
}

} // namespace cotacao::data::directory
