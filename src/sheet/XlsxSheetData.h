#pragma once

#include "Workbook.h"
#include "ZipArchive.h"

#include <QString>

#include <vector>

namespace cotacao::sheet {

// The large parts of an .xlsx, read with XmlScanner: the shared strings, and the cells of a
// worksheet (values as XlsxReader documents them) put into `sheet` within SheetFiller's bounds.
// Throws cotacao::Error naming the part for anything it cannot read.
std::vector<QString> readSharedStrings(ZipArchive &archive, const QString &part);
void readWorksheetCells(ZipArchive &archive, const QString &part, const std::vector<QString> &strings, Sheet &sheet);

} // namespace cotacao::sheet
