#pragma once

#include <QString>

namespace cotacao::sheet {

// The displayed text of a number under an Excel format code, as Excel shows it in an English
// locale ('.' decimals, ',' thousands). An empty code or "General" gives the General format.
// Dates and times use the 1900 date system unless `date1904` is set.
QString formatNumber(double value, const QString &formatCode, bool date1904 = false);

// The General format: up to 11 characters, switching to scientific notation for very large
// and very small numbers.
QString formatGeneral(double value);

// The format code of a built-in number format index (0 to 49); empty for an unknown index.
QString builtInFormatCode(quint16 index);

} // namespace cotacao::sheet
