#pragma once

#include <QString>

#include <openssl/x509.h>

namespace cotacao::tls {

// The identity a program pins: the SHA-256 of the certificate's public key in DER form (its
// SubjectPublicKeyInfo), as 32 upper-case hexadecimal pairs joined by ":". It stays the same
// when the certificate is renewed for the same key.
QString fingerprintOf(X509 *certificate);

// The fingerprint of the first certificate of a PEM file. Throws cotacao::Error.
QString fingerprintOfCertificateFile(const QString &path);

// "SHA-256 XX:XX:...", as the server prints a fingerprint and the program shows it.
QString fingerprintText(const QString &fingerprint);

} // namespace cotacao::tls
