/*
 * Writes the quotation's items to a price spreadsheet, as .xls or .xlsx. exportarPlanilha leads:
 * it asks for a name, takes the format from the filter selected in the dialog and hands both to
 * exportPriceSheet, which settles the extension and passes the rows of priceRowsOf to that
 * format's writer. Nothing is caught on the way, so an error in writing skips the success message
 * and reaches the caller.
 */
#include "SpreadsheetExport.h"

#include "app/ui/FileDialogSettings.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "sheet/XlsxPriceWriter.h"

#include <optional>

namespace cotacao::app {

using data::ClientDataSet;

namespace {

// The item fields of the spreadsheet's columns, looked up once per export.
struct ItemColumns
{
    explicit ItemColumns(const ClientDataSet &items)
        : codProFabr(items.fieldIndex(QStringLiteral("CODPROFABR")))
        , descDescPro(items.fieldIndex(QStringLiteral("DESCDESCPRO")))
        , desFabr(items.fieldIndex(QStringLiteral("DESFABR")))
        , qtd(items.fieldIndex(QStringLiteral("QTD")))
        , preco(items.fieldIndex(QStringLiteral("PRECO")))
        , cna(items.fieldIndex(QStringLiteral("CNA")))
        , observacao(items.fieldIndex(QStringLiteral("OBSERVACAO")))
    {
    }

    int codProFabr, descDescPro, desFabr, qtd, preco, cna, observacao;
};

std::optional<int> optionalInt(const QVariant &value)
{
    // Null stays apart from zero: toInt alone would give 0 for both, and an empty quantity would
    // look like a quantity of 0.
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

std::optional<double> optionalDouble(const QVariant &value)
{
    // Likewise for prices: an item not priced yet is not written as one priced 0.
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

bool hasCurrentItem(const ClientDataSet &items)
{
    // The open state is tested first, so a closed dataset is not asked whether it is empty.
    return items.isActive() && !items.isEmpty();
}

} // namespace

QList<sheet::PriceRow> priceRowsOf(const ClientDataSet &items)
{
    const ItemColumns c(items);
    const auto text = [&items](int row, int field) { return items.valueAt(row, field).toString(); };
    QList<sheet::PriceRow> rows;
    const int count = items.recordCount();
    rows.reserve(count);
    for (int row = 0; row < count; ++row) {
        // The values fill PriceRow by position. Five of them are texts, so two swapped by mistake
        // would still compile and end up in each other's column.
        rows.append(sheet::PriceRow{
            text(row, c.codProFabr),
            text(row, c.descDescPro),
            text(row, c.desFabr),
            optionalInt(items.valueAt(row, c.qtd)),
            optionalDouble(items.valueAt(row, c.preco)),
            text(row, c.cna),
            text(row, c.observacao),
        });
    }
    return rows;
}

PriceSheetFormat priceSheetFormatOf(const QString &selectedFilter)
{
    // The test is case-sensitive. An empty filter gives Xls, and one that lists both "*.xls" and
    // "*.xlsx" gives Xlsx.
    return selectedFilter.contains(QStringLiteral("*.xlsx")) ? PriceSheetFormat::Xlsx : PriceSheetFormat::Xls;
}

QString exportPriceSheet(const ClientDataSet &items, const QString &chosenName, PriceSheetFormat format)
{
    if (format == PriceSheetFormat::Xlsx) {
        const QString fileName = sheet::fileNameWithExtension(chosenName, QStringLiteral(".xlsx"));
        sheet::writePriceSheetXlsxFile(fileName, priceRowsOf(items));
        return fileName;
    }
    const QString fileName = sheet::xlsFileName(chosenName);
    sheet::writePriceSheetFile(fileName, priceRowsOf(items));
    return fileName;
}

void exportarPlanilha(QWidget *parent, const ClientDataSet &items, const FileDialogSettings &dialog)
{
    if (!hasCurrentItem(items))
        return;
    // Stays empty if the dialog reports no filter, which then means .xls.
    QString selectedFilter;
    const QString chosen = messages().saveFileName(parent, dialog.filter, dialog.defaultExt, &selectedFilter);
    if (chosen.isEmpty())
        return;
    // The items are read after the dialog closes, so the file has their values at that moment.
    exportPriceSheet(items, chosen, priceSheetFormatOf(selectedFilter));
    messages().information(parent, QStringLiteral("Planilha salva com sucesso!"));
}

} // namespace cotacao::app
