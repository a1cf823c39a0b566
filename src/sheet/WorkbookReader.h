#pragma once

#include "Workbook.h"

#include <QByteArray>
#include <QString>

namespace cotacao::sheet {

// Reads an Excel 97-2003 workbook (.xls) held in memory. Any damaged or unsupported file gives
// a cotacao::Error with a message for the user; no input makes it crash or hang.
Workbook readWorkbook(const QByteArray &file);

// The same for a file on disk; a file that cannot be read gives a cotacao::Error too.
Workbook readWorkbookFile(const QString &path);

} // namespace cotacao::sheet
