#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::data::directory {

// Puts a new key file in place, readable and writable by its owner only, whole or not at all,
// and never over a key file that another instance of the program created meanwhile. True when
// path holds a key afterwards (this one or the other's). The one part of the key file written
// per platform: KeyFileStorePosix.cpp (Linux, macOS).
bool placeKeyFile(const QString &path, const QByteArray &key);

} // namespace cotacao::data::directory
