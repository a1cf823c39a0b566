/*
 * Reads a key of a fixed size from its file, or creates that file with random bytes. Creation
 * makes the folder, fills a key, hands it to placeKeyFile and then reads the file back, because
 * another process may have placed its own key first and that one then counts.
 */
#include "KeyFile.h"

#include "KeyFileStore.h"
#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace cotacao::data::directory {

namespace {

[[noreturn]] void failKey(const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("A chave de proteção das senhas \"%1\" %2").arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

QByteArray readKeyFile(const QString &path, int size)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        failKey(path, QStringLiteral("não pode ser lida."));
    // Asking for one byte more than needed exposes a file that is too long: with size 32, a file
    // of 40 bytes yields 33 and is refused.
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
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QByteArray key(size, '\0');
    randombytes_buf(key.data(), size_t(size));

    const bool placed = placeKeyFile(path, key);
    // Wiped before the result is checked, so the buffer is cleared on failure too.
    sodium_memzero(key.data(), size_t(key.size()));
    if (!placed)
        failKey(path, QStringLiteral("não pode ser criada."));
    return readKeyFile(path, size);
}

} // namespace cotacao::data::directory
