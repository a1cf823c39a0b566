#pragma once

#include "Workbook.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace cotacao::sheet {

enum class SpreadsheetKind { Xls, Zip, Csv, Unknown };

// What a file holds, by its first bytes and not by its name: an Excel 97-2003 compound file, a
// zip container (.xlsx, .ods), text (CSV: no NUL and no control character but tab and line
// ends), or none of them (an empty file too).
SpreadsheetKind spreadsheetKindOf(QByteArrayView bytes);

// Reads a price spreadsheet of any kind the import reads, recognised by its content. A file of
// none of them gives cotacao::Error "Formato de planilha não reconhecido."; a damaged one the
// error of its reader.
Workbook readSpreadsheet(const QByteArray &bytes);

// The same for a file on disk; a file that cannot be read gives a cotacao::Error too.
Workbook readSpreadsheetFile(const QString &path);

} // namespace cotacao::sheet
