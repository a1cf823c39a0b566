#pragma once

#include "sheet/PriceSheet.h"

#include <QList>
#include <QString>

class QWidget;

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

struct FileDialogSettings;

// The items as the price spreadsheet lays them out, in the order the dataset presents them
// now (the item grid's sort); a row being edited gives what was typed so far.
QList<sheet::PriceRow> priceRowsOf(const data::ClientDataSet &items);

enum class PriceSheetFormat { Xls, Xlsx };

// The format the save dialog's chosen filter stands for: .xlsx for the one of "*.xlsx", else .xls.
PriceSheetFormat priceSheetFormatOf(const QString &selectedFilter);

// Writes the items to `chosenName` with its extension replaced by the format's (".xls",
// ".xlsx") and returns the name written. A file that cannot be written throws cotacao::Error.
QString exportPriceSheet(const data::ClientDataSet &items, const QString &chosenName,
                         PriceSheetFormat format = PriceSheetFormat::Xls);

// spbExportarClick's work: nothing without a current item; the save dialog, whose chosen filter
// decides the format; the export; the success message. A failed write is left to the caller's default error display.
void exportarPlanilha(QWidget *parent, const data::ClientDataSet &items, const FileDialogSettings &dialog);

} // namespace cotacao::app
