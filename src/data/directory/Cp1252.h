#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::data::directory {

// Windows-1252 text as the directory file holds it. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no
// character and stand for the C1 code of the same value, so every byte round-trips.
QString fromCp1252(const QByteArray &bytes);
// A character outside the code page becomes "?".
QByteArray toCp1252(const QString &text);
// The text as it survives a trip through Windows-1252 (unmappable characters become "?").
QString fitCp1252(const QString &text);

} // namespace cotacao::data::directory
