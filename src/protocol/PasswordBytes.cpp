/*
 * Converts password text to key bytes through the data layer's Windows-1252 encoder, without
 * trimming or case folding.
 */
#include "PasswordBytes.h"

#include "data/Windows1252.h"

namespace cotacao::protocol {

QByteArray passwordBytes(const QString &password)
{
    return data::windows1252::encode(password);
}

} // namespace cotacao::protocol
