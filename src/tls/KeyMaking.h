#pragma once

#include <QDateTime>
#include <QString>

namespace cotacao::tls {

// A new ECDSA P-256 private key in PEM, written to a file only its owner can read (0600),
// replacing it atomically. Throws cotacao::Error.
void writeNewKey(const QString &keyPath);

struct ValidPeriod
{
    QDateTime from;
    QDateTime until;
};
// From now on, for that many years.
ValidPeriod yearsFromNow(int years);

// A self-signed certificate for the key in keyPath, for hostName (its subject and its one
// alternative name), valid for the period; written in PEM, replacing the file atomically.
// Throws cotacao::Error.
void writeSelfSignedCertificate(const QString &keyPath, const QString &certificatePath, const QString &hostName,
                                const ValidPeriod &period = yearsFromNow(25));

} // namespace cotacao::tls
