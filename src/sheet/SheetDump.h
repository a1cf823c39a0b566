#pragma once

#include "Workbook.h"

#include <QString>

namespace cotacao::sheet {

// One line per non-empty cell, row then column order:
// ROW<TAB>COLUMN<TAB>TYPE<TAB>VALUE<TAB>TEXT, with tabs, newlines and backslashes escaped.
QString dumpSheet(const Sheet &sheet);

// The shortest text that reads back as the same double, in the C locale ("0.1", "1e+20").
QString shortestNumberText(double value);

} // namespace cotacao::sheet
