#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::data::directory {

// A secret key in a file readable by its owner only (0600, in a 0700 folder).
// readKeyFile: empty when the file does not exist; throws cotacao::Error when it is unreadable or
// does not hold exactly `size` bytes.
QByteArray readKeyFile(const QString &path, int size);
// Creates the file with a fresh random key unless another process was quicker; returns the key
// that the file holds afterwards. The file appears whole or not at all.
QByteArray createKeyFile(const QString &path, int size);

} // namespace cotacao::data::directory
