#pragma once

#include <QtGlobal>

namespace cotacao::protocol {

// True for well-formed UTF-8 that every conversion of Qt's keeps byte for byte: no byte order
// mark (Qt drops a leading one) and no noncharacter. Text that is not plain takes the general
// way, through QString, so a fast path never gives another result than it.
bool isPlainUtf8(const char *data, qsizetype size);

} // namespace cotacao::protocol
