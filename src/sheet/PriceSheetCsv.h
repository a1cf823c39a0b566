#pragma once

#include "PriceSheet.h"
#include "Workbook.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace cotacao::sheet {

// Reads a price spreadsheet saved as CSV. The header row holds the seven captions, separated by
// commas (the numbers then with "." decimals) or by semicolons (with "," decimals, as Excel in
// Brazilian Portuguese saves it); the text is UTF-8, with or without a byte order mark, or else
// Windows-1252. Every field that is not empty becomes a text cell of the one sheet, whose text
// decimal style is the file's. Throws cotacao::Error for another header or a broken quote.
Workbook readPriceSheetCsv(const QByteArray &bytes);

// The price spreadsheet in the semicolon form: UTF-8 with a byte order mark (so that Excel
// takes it as UTF-8), "," decimals, CRLF line ends, fields quoted where they need it.
QByteArray writePriceSheetCsv(const QList<PriceRow> &items);

} // namespace cotacao::sheet
