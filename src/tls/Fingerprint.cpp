/*
 * Computes the pinned identity of a certificate by hashing the DER form of its public key and
 * writing the digest as text. Names, dates and serial number are left out of the hash, so they do
 * not affect the result.
 */
#include "Fingerprint.h"

#include "CertificateFile.h"
#include "OpenSslError.h"

#include <QByteArray>

#include <openssl/sha.h>

namespace cotacao::tls {

QString fingerprintOf(X509 *certificate)
{
    unsigned char *der = nullptr;
    // With `der` null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (size <= 0)
        failWithOpenSsl(QStringLiteral("Não foi possível ler a chave pública do certificado."));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(size), digest);
    OPENSSL_free(der);
    // Bytes 0x0a 0xff become "0a:ff", then "0A:FF".
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex(':').toUpper();
    return QString::fromLatin1(hex);
}

QString fingerprintOfCertificateFile(const QString &path)
{
    return fingerprintOf(readCertificate(path).get());
}

QString fingerprintText(const QString &fingerprint)
{
    return QStringLiteral("SHA-256 ") + fingerprint;
}

} // namespace cotacao::tls
