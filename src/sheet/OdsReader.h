#pragma once

#include "Workbook.h"
#include "ZipArchive.h"

namespace cotacao::sheet {

// Whether the zip container is an OpenDocument spreadsheet (.ods), by its mimetype entry.
bool isOds(ZipArchive &archive);

// Reads the first table of an .ods spreadsheet, streaming content.xml: strings, numbers
// (floats, percentages, currencies), booleans, errors, dates and times as their text, formulas
// by their cached results; repeated rows and cells as many times as they repeat. Displayed
// texts follow the General format. Throws cotacao::Error with a message for the user.
Workbook readOds(ZipArchive &archive);

} // namespace cotacao::sheet
