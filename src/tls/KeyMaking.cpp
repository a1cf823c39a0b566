/*
 * Creates the server's private key and a self-signed certificate for it, both stored as PEM. The
 * key must be written first, since the certificate step reads it back from its file; a certificate
 * can then be renewed without changing the key. Each is built in a memory BIO and reaches the disk
 * through replaceFile, which never leaves a half-written file under the final name.
 */
#include "KeyMaking.h"

#include "CertificateFile.h"
#include "OpenSslError.h"

#include "data/Error.h"

#include <QFile>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cotacao::tls {

namespace {

// Copies, because the data belongs to the BIO and goes with it.
QByteArray pemOf(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void failToWrite(const QString &path)
{
    throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Written beside the file and renamed over it, so that a crash leaves the old file or the new.
void replaceFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    // In the same directory as the target, since a rename replaces a file atomically only within
    // one file system.
    const QByteArray temporary = target + ".novo";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        failToWrite(path);
    // fchmod is needed because the umask may narrow the mode given to open, and a leftover
    // temporary file keeps its old one. A short write counts as a failure, and fsync comes before
    // the rename so that the final name never points to data not yet on disk.
    const bool written = ::fchmod(fd, mode) == 0
                      && ::write(fd, contents.constData(), size_t(contents.size())) == ssize_t(contents.size())
                      && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        // Kept because unlink may overwrite the errno that the message reports.
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        failToWrite(path);
    }
}

void addSubjectAltName(X509 *certificate, const QString &hostName)
{
    const QByteArray host = hostName.toUtf8();
    unsigned char address[16];
    const bool isAddress = inet_pton(AF_INET, host.constData(), address) == 1
                        || inet_pton(AF_INET6, host.constData(), address) == 1;
    const QByteArray name = ((isAddress ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + hostName).toUtf8();
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, name.constData());
    if (!extension)
        failWithOpenSsl(QStringLiteral("Nome de servidor inválido para o certificado: %1").arg(hostName));
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

void setSerial(X509 *certificate)
{
    unsigned char random[16];
    RAND_bytes(random, sizeof random);
    // For example, 0xF3 becomes 0x73. With the top bit set, DER would need a leading zero byte,
    // making 17.
    random[0] &= 0x7F; // positive
    BIGNUM *serial = BN_bin2bn(random, sizeof random, nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
    BN_free(serial);
}

} // namespace

// Counts calendar years: one year from 29 February 2024 ends on 28 February 2025.
ValidPeriod yearsFromNow(int years)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {now, now.addYears(years)};
}

// Replaces a key already at that path, after which certificates made for the old one no longer
// match.
void writeNewKey(const QString &keyPath)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        failWithOpenSsl(QStringLiteral("Não foi possível criar a chave do servidor."));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        failWithOpenSsl(QStringLiteral("Não foi possível escrever a chave do servidor."));
    // Readable by the owner alone, as the PEM is written without encryption.
    replaceFile(keyPath, pemOf(bio.get()), 0600);
}

void writeSelfSignedCertificate(const QString &keyPath, const QString &certificatePath, const QString &hostName,
                                const ValidPeriod &period)
{
    const KeyPtr key = readPrivateKey(keyPath);
    X509Ptr certificate(X509_new());
    // Extensions, such as the alternative name added below, exist only from version 3 on.
    X509_set_version(certificate.get(), X509_VERSION_3);
    setSerial(certificate.get());
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), time_t(period.from.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), time_t(period.until.toSecsSinceEpoch()));
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    const QByteArray commonName = hostName.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), int(commonName.size()), -1,
                               0);
    // Copies the subject as it stands, so it must follow the common name; equal names mark the
    // certificate as self-signed.
    X509_set_issuer_name(certificate.get(), subject);
    addSubjectAltName(certificate.get(), hostName);
    // Comes last because the signature covers every field set above; a later change would
    // invalidate it.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        failWithOpenSsl(QStringLiteral("Não foi possível assinar o certificado do servidor."));
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate.get());
    // Readable by all, since a certificate holds nothing secret.
    replaceFile(certificatePath, pemOf(bio.get()), 0644);
}

} // namespace cotacao::tls
