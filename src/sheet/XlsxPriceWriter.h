#pragma once

#include "PriceSheet.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace cotacao::sheet {

// The price sheet as an .xlsx workbook (libxlsxwriter): the .xls one's sheet name, captions,
// columns, types and number format. The sheet is protected without a password, every cell
// locked but Preco and Observação of the item rows, so that Excel keeps the supplier from
// changing a code by mistake; the price cells accept only a number of at least 0. Throws
// cotacao::Error when the workbook cannot be made.
QByteArray writePriceSheetXlsx(const QList<PriceRow> &items);
void writePriceSheetXlsxFile(const QString &path, const QList<PriceRow> &items);

} // namespace cotacao::sheet
