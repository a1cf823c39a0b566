#pragma once

#include "data/Error.h"

#include <QString>

namespace cotacao::sheet {

// A structural fault in a workbook; `detail` says what was found, in Portuguese.
[[noreturn]] void throwCorrupt(const QString &detail);

// A file in a format we do not read (older Excel, password protection, ...).
[[noreturn]] void throwUnsupported(const QString &what);

} // namespace cotacao::sheet
