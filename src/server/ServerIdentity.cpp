/*
 * Finds, makes and checks the certificate and key files for TLS. The files come either from the
 * options or from a kept folder, and givenFiles decides which at the start of each public
 * function. Starting may create what is missing in the folder, asking for the fingerprint only
 * reads, and renewing replaces the certificate but needs the key to exist. Identities pass through
 * checked(), which fills in the fingerprint, before they are returned.
 */
#include "ServerIdentity.h"

#include "Backend.h"
#include "data/Error.h"
#include "tls/CertificateFile.h"
#include "tls/Context.h"
#include "tls/Fingerprint.h"
#include "tls/KeyMaking.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace cotacao::server {

namespace {

const QString kKeyFile = QStringLiteral("chave.pem");
const QString kCertificateFile = QStringLiteral("certificado.pem");

bool givenFiles(const TlsOptions &options)
{
    // The two tests differ exactly when one file is given without the other, so past this line the
    // certificate alone tells whether both were given.
    if (options.certificate.isEmpty() != options.key.isEmpty())
        throw Error(QStringLiteral("--tls-cert e --tls-key vão juntos: informe os dois."));
    return !options.certificate.isEmpty();
}

// A given folder wins. Otherwise it lies beside the SQLite file, so "dados/loja.db" leads to
// "dados/tls", as an absolute path; a PostgreSQL URL has no folder to lie beside and needs the
// option.
QString keptDirectory(const TlsOptions &options, const QString &database)
{
    if (!options.directory.isEmpty())
        return options.directory;
    if (isPostgresUrl(database))
        throw Error(QStringLiteral("Com PostgreSQL, informe com --tls-dir a pasta da chave e do certificado do "
                                   "servidor (ou --tls-cert e --tls-key)."));
    return QFileInfo(database).absoluteDir().filePath(QStringLiteral("tls"));
}

// Only builds the paths; neither file has to exist yet, and the fingerprint stays empty until
// checked() sets it.
ServerIdentity keptIdentity(const QString &directory)
{
    const QDir folder(directory);
    return {folder.filePath(kCertificateFile), folder.filePath(kKeyFile), {}};
}

// What stops a start on the files: unreadable, not matching, not valid now.
ServerIdentity checked(ServerIdentity identity, bool checkValidity)
{
    // The context is dropped at once: it is built only so that files it cannot be made from throw
    // here.
    tls::Context::forServer(identity.certificatePath, identity.keyPath);
    const tls::X509Ptr certificate = tls::readCertificate(identity.certificatePath);
    // Only given certificates are held to their dates. A kept one past its end does not stop the
    // start.
    if (checkValidity) {
        const tls::Validity validity = tls::validityAt(certificate.get(), QDateTime::currentDateTimeUtc());
        if (validity == tls::Validity::Expired)
            throw Error(QStringLiteral("O certificado %1 venceu em %2.")
                            .arg(identity.certificatePath, tls::notAfter(certificate.get()).toString(Qt::ISODate)));
        if (validity == tls::Validity::NotYetValid)
            throw Error(QStringLiteral("O certificado %1 só vale a partir de %2.")
                            .arg(identity.certificatePath, tls::notBefore(certificate.get()).toString(Qt::ISODate)));
    }
    identity.fingerprint = tls::fingerprintOf(certificate.get());
    return identity;
}

// mkpath also succeeds on a folder that exists, which then gets the same owner-only permissions.
// This runs before the key is written into it.
void makeFolder(const QString &directory)
{
    if (!QDir().mkpath(directory))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(directory));
    QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

ServerIdentity prepareServerIdentity(const TlsOptions &options, const QString &database)
{
    if (givenFiles(options))
        return checked({options.certificate, options.key, {}}, true);
    const QString directory = keptDirectory(options, database);
    const ServerIdentity kept = keptIdentity(directory);
    // Without a key both files are written, since a certificate left from an earlier key would not
    // match the new one. With only the certificate missing, as after a first start cut short
    // between the two writes, the key is kept and so is its fingerprint.
    if (!QFileInfo::exists(kept.keyPath)) {
        makeFolder(directory);
        tls::writeNewKey(kept.keyPath);
        tls::writeSelfSignedCertificate(kept.keyPath, kept.certificatePath, QSysInfo::machineHostName());
    } else if (!QFileInfo::exists(kept.certificatePath)) {
        tls::writeSelfSignedCertificate(kept.keyPath, kept.certificatePath, QSysInfo::machineHostName());
    }
    return checked(kept, false);
}

// Reads the certificate alone: neither its dates nor the key file are checked, so this works on an
// expired certificate too.
QString existingFingerprint(const TlsOptions &options, const QString &database)
{
    const ServerIdentity identity = givenFiles(options) ? ServerIdentity{options.certificate, options.key, {}}
                                                        : keptIdentity(keptDirectory(options, database));
    if (!QFileInfo::exists(identity.certificatePath))
        throw Error(QStringLiteral("O servidor ainda não tem chave nem certificado em %1: eles são criados na "
                                   "primeira partida.")
                        .arg(QFileInfo(identity.certificatePath).absolutePath()));
    return tls::fingerprintOfCertificateFile(identity.certificatePath);
}

ServerIdentity renewCertificate(const TlsOptions &options, const QString &database)
{
    if (givenFiles(options))
        throw Error(QStringLiteral("--renew-cert renova o certificado próprio do servidor; um certificado dado "
                                   "com --tls-cert é renovado por quem o emitiu."));
    const ServerIdentity kept = keptIdentity(keptDirectory(options, database));
    // No key is made here, because a new one would change the fingerprint that a renewal is meant
    // to keep.
    if (!QFileInfo::exists(kept.keyPath))
        throw Error(QStringLiteral("Não há chave em %1 para renovar o certificado: ela é criada na primeira partida.")
                        .arg(kept.keyPath));
    tls::writeSelfSignedCertificate(kept.keyPath, kept.certificatePath, QSysInfo::machineHostName());
    return checked(kept, false);
}

} // namespace cotacao::server
