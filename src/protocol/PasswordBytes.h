#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::protocol {

// The password as the purchasing system keys its HMAC: Windows-1252 bytes, '?' for a character
// the code page lacks.
QByteArray passwordBytes(const QString &password);

} // namespace cotacao::protocol
