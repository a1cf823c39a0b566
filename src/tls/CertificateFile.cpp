/*
 * Reads PEM certificates and private keys into owning handles and answers questions about a
 * certificate's dates and its key. Both readers load the file through Qt into a memory BIO and let
 * OpenSSL parse it from there, so a file that cannot be opened and one that cannot be parsed give
 * different messages. The dates are turned into UTC QDateTime values, which validityAt compares
 * with the moment it is given.
 */
#include "CertificateFile.h"

#include "OpenSslError.h"

#include "data/Error.h"

#include <QFile>

#include <openssl/pem.h>

namespace cotacao::tls {

namespace {

// `what` carries its Portuguese article ("a chave") because it goes straight into the sentence.
// BIO_write copies the bytes, so `pem` may go when the function returns.
BioPtr openPem(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível ler %1 %2: %3").arg(what, path, file.errorString()));
    const QByteArray pem = file.readAll();
    BioPtr bio(BIO_new(BIO_s_mem()));
    BIO_write(bio.get(), pem.constData(), int(pem.size()));
    return bio;
}

QDateTime timeOf(const ASN1_TIME *time)
{
    tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // tm counts years from 1900 and months from 0: 125, 0, 31 is 31 January 2025. A time that
    // cannot be converted gives an invalid QDateTime instead of a throw.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

} // namespace

X509Ptr readCertificate(const QString &path)
{
    const QString what = QStringLiteral("o certificado");
    BioPtr bio = openPem(path, what);
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        failWithOpenSsl(QStringLiteral("O arquivo %1 não contém um certificado PEM legível.").arg(path));
    return certificate;
}

KeyPtr readPrivateKey(const QString &path)
{
    BioPtr bio = openPem(path, QStringLiteral("a chave"));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        failWithOpenSsl(QStringLiteral("O arquivo %1 não contém uma chave privada PEM legível.").arg(path));
    return key;
}

bool keyMatchesCertificate(EVP_PKEY *key, X509 *certificate)
{
    const bool matches = X509_check_private_key(certificate, key) == 1;
    takeOpenSslErrors(); // a mismatch queues a reason the caller words itself
    return matches;
}

// Both limits belong to the valid period: a moment equal to notBefore or notAfter is still Valid.
Validity validityAt(X509 *certificate, const QDateTime &moment)
{
    if (moment < notBefore(certificate))
        return Validity::NotYetValid;
    if (moment > notAfter(certificate))
        return Validity::Expired;
    return Validity::Valid;
}

QDateTime notBefore(X509 *certificate)
{
    return timeOf(X509_get0_notBefore(certificate));
}

QDateTime notAfter(X509 *certificate)
{
    return timeOf(X509_get0_notAfter(certificate));
}

} // namespace cotacao::tls
