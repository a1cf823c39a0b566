#pragma once

#include "Handles.h"

#include <QDateTime>
#include <QString>

namespace cotacao::tls {

// The first certificate of a PEM file. Throws cotacao::Error naming the file.
X509Ptr readCertificate(const QString &path);
// A PEM private key (not encrypted). Throws cotacao::Error naming the file.
KeyPtr readPrivateKey(const QString &path);

// True when the key is the private half of the certificate's public key.
bool keyMatchesCertificate(EVP_PKEY *key, X509 *certificate);

enum class Validity { Valid, Expired, NotYetValid };
Validity validityAt(X509 *certificate, const QDateTime &moment);
QDateTime notBefore(X509 *certificate);
QDateTime notAfter(X509 *certificate);

} // namespace cotacao::tls
