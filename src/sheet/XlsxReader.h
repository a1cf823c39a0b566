#pragma once

#include "Workbook.h"
#include "ZipArchive.h"

namespace cotacao::sheet {

// Whether the zip container is an Office Open XML workbook (.xlsx).
bool isXlsx(const ZipArchive &archive);

// Reads the first worksheet of an .xlsx workbook, streaming its XML parts: shared and inline
// strings, numbers, booleans, errors, formulas by their cached results, and each cell's number
// format for its displayed text. Throws cotacao::Error with a message for the user.
Workbook readXlsx(ZipArchive &archive);

} // namespace cotacao::sheet
