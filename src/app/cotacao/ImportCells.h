#pragma once

#include <QString>

#include <optional>

namespace cotacao::sheet {
struct CellValue;
class Sheet;
}

namespace cotacao::app {

// The rules by which a row of the price spreadsheet is read back, row being its 1-based number
// (for the messages). Numbers in text read by the user's regional number format.
//
// Whether the Codigo cell belongs to an item with this code: a text cell when it is the code,
// character for character; an empty cell only for an empty code; a number when the code reads
// as that number (1234 matches "1234"). A bool or error cell never matches. A number against a
// code that does not read as a number throws cotacao::Error.
bool codeMatches(const sheet::CellValue &cell, const QString &code, int row);
// The number an item's code reads as by the regional format, as codeMatches compares it.
std::optional<double> codeAsNumber(const QString &code);
// The price the Preco cell of `row` gives: 0 when empty, the number, or a text read as a number
// (in the sheet's own decimal style when it has one, as a CSV does). Anything else (text that
// is no number, a bool, an error value, infinity) throws cotacao::Error.
double priceOf(const sheet::Sheet &sheet, int row);
// The remark the Observação cell of `row` gives, as it stands; a null string when the cell
// shows nothing but blanks and control characters (the item's remark then stays).
QString remarkOf(const sheet::Sheet &sheet, int row);

} // namespace cotacao::app
