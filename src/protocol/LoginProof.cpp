/*
 * Computes and compares the login proof and supplies random bytes.
 */
#include "LoginProof.h"

#include "PasswordBytes.h"
#include "data/Sodium.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <sodium.h>

namespace cotacao::protocol {

QByteArray loginProof(const QString &password, const QByteArray &nonce, const QString &cnpjDigits)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, passwordBytes(password));
    // Both ends must add the nonce first and the digits second; another order gives another proof.
    mac.addData(nonce);
    mac.addData(cnpjDigits.toLatin1());
    return mac.result();
}

bool proofsEqual(const QByteArray &a, const QByteArray &b)
{
    // sodium_memcmp takes one length for both buffers, so unequal sizes must be turned away first.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray secureRandomBytes(int count)
{
    // libsodium has to be initialized before its generator is used.
    requireSodium();
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

} // namespace cotacao::protocol
