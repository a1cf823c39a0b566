#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::protocol {

// proof = HMAC-SHA256(key = the clear password as Windows-1252 bytes,
//                     message = nonce followed by the 14 ASCII digits of the CNPJ).
// The password never travels; a proof is good for one nonce only.
QByteArray loginProof(const QString &password, const QByteArray &nonce, const QString &cnpjDigits);

// Compares two proofs in time that does not depend on where they differ.
bool proofsEqual(const QByteArray &a, const QByteArray &b);

// Bytes from the system's cryptographic generator (nonces, apply tags).
QByteArray secureRandomBytes(int count);

} // namespace cotacao::protocol
