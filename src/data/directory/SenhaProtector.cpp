/*
 * Seals passwords with a secret key kept in a file and opens them again, using libsodium's
 * secretbox. The stored text is a prefix followed by the Base64 form of nonce, authentication tag
 * and encrypted padded password. The key is read on first use and cached in m_key; protect creates
 * a missing key file, while open does not. open returns nullopt when the key or the value is
 * unusable, so one bad password does not stop a load.
 */
#include "SenhaProtector.h"

#include "KeyFile.h"
#include "data/Windows1252.h"

#include "data/Error.h"
#include "data/Sodium.h"

#include <QStandardPaths>

#include <sodium.h>

#include <algorithm>

namespace cotacao::data::directory {

namespace {

// isProtected goes by this prefix alone; with another one, readDirectory would take the values
// already stored for clear text.
const QString kPrefix = QStringLiteral("enc1:");
// Padding to a whole block hides the password's length.
constexpr int kBlock = 16;

QString &keyFilePathOverride()
{
    static QString path;
    return path;
}

// The first byte holds the length, then come the text and zeros up to a multiple of 16. A text of
// 15 bytes fills one block exactly, 16 bytes need two. The length byte limits the text to 255
// bytes.
QByteArray padded(const QByteArray &clear)
{
    const qsizetype total = (clear.size() / kBlock + 1) * kBlock;
    QByteArray plain(total, '\0');
    plain[0] = char(clear.size());
    std::copy(clear.begin(), clear.end(), plain.begin() + 1);
    return plain;
}

// Undoes padded(). A length that does not fit is refused: 20 in a block of 16 would need 21 bytes.
std::optional<QByteArray> unpadded(const QByteArray &plain)
{
    if (plain.isEmpty())
        return std::nullopt;
    const int length = static_cast<unsigned char>(plain.at(0));
    if (length + 1 > plain.size())
        return std::nullopt;
    return plain.mid(1, length);
}

} // namespace

QString SenhaProtector::defaultKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
         + QStringLiteral("/cotacao/chave-senhas");
}

void SenhaProtector::setKeyFilePathOverride(const QString &path)
{
    keyFilePathOverride() = path;
}

QString SenhaProtector::keyFilePath()
{
    return keyFilePathOverride().isEmpty() ? defaultKeyFilePath() : keyFilePathOverride();
}

SenhaProtector::SenhaProtector(QString keyFile)
    : m_keyFilePath(std::move(keyFile))
{
}

bool SenhaProtector::isProtected(const QString &stored)
{
    return stored.startsWith(kPrefix);
}

// The width for a password that fits one block, up to 15 bytes: 24 bytes of nonce, 16 of tag and
// 16 of text make 56, which Base64 turns into 76 characters; the prefix brings it to 81.
int SenhaProtector::protectedWidth()
{
    const int sealed = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + kBlock;
    return int(kPrefix.size()) + (sealed + 2) / 3 * 4;
}

// An empty result means that there is no key file and none was asked for. It is not remembered as
// final: the next call looks again, and protect can still create the key.
QByteArray SenhaProtector::loadKey(bool create)
{
    if (m_key.isEmpty()) {
        requireSodium();
        m_key = readKeyFile(m_keyFilePath, crypto_secretbox_KEYBYTES);
        if (m_key.isEmpty() && create)
            m_key = createKeyFile(m_keyFilePath, crypto_secretbox_KEYBYTES);
    }
    return m_key;
}

QString SenhaProtector::protect(const QString &clear)
{
    const QByteArray key = loadKey(true);
    // Cut to 255 characters because padded() keeps the length in one byte.
    const QByteArray plain = padded(windows1252::encode(clear.left(255)));
    QByteArray sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh nonce for each call, since secretbox must not reuse one with the same key; the same
    // password therefore gives a different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          quint64(plain.size()), nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    return kPrefix + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> SenhaProtector::open(const QString &stored)
{
    if (!isProtected(stored))
        return std::nullopt;
    QByteArray key;
    // An unreadable or damaged key file counts as a password that does not open, so the rest of
    // the directory still loads.
    try {
        key = loadKey(false);
    } catch (const Error &) {
        return std::nullopt;
    }
    if (key.isEmpty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &sealed = decoded.decoded;
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Anything up to the overhead holds no text, not even the length byte.
    if (!decoded || sealed.size() <= overhead)
        return std::nullopt;
    QByteArray plain(sealed.size() - overhead, '\0');
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    // A result other than 0 means that the tag does not match: another key, or an altered value.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   quint64(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    const std::optional<QByteArray> clear = unpadded(plain);
    // unpadded() has copied the text by now, so the buffer can be wiped; doing it before the check
    // covers the refused case as well.
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (!clear)
        return std::nullopt;
    return windows1252::decode(*clear);
}

} // namespace cotacao::data::directory
