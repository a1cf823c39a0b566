#pragma once

#include <QString>

namespace cotacao::server {

// Where the server's TLS identity comes from (--tls-cert, --tls-key, --tls-dir).
struct TlsOptions
{
    QString certificate; // PEM, the chain after it; with key
    QString key;         // PEM, not encrypted
    QString directory;   // the kept key and self-signed certificate; default: "tls" beside an SQLite file
};

// The certificate and key files the server presents, and the fingerprint of its key.
struct ServerIdentity
{
    QString certificatePath;
    QString keyPath;
    QString fingerprint;
};

// The identity to serve with: the files given, checked (readable, matching, valid now), or the
// kept ones, made at the first start (a new key and a self-signed certificate for the host
// name). Throws Error with what stops the start.
ServerIdentity prepareServerIdentity(const TlsOptions &options, const QString &database);

// The fingerprint of the identity the server would serve with; never makes one. Throws Error
// when there is none yet.
QString existingFingerprint(const TlsOptions &options, const QString &database);

// A new self-signed certificate for the kept key (the fingerprint stays). Throws Error.
ServerIdentity renewCertificate(const TlsOptions &options, const QString &database);

} // namespace cotacao::server
