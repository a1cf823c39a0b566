// Price spreadsheet speed: the export of 10,000 items beside python3-xlwt writing the same
// sheet, and the read of a 10,000-item workbook the way the import reads it.
#include "SheetBenchSupport.h"
#include "sheet/PriceSheet.h"
#include "sheet/WorkbookReader.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace cotacao::sheet;
using namespace cotacao::bench;

namespace {

constexpr int Rounds = 9;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<PriceRow> rows = sheetItems();
    const QString ours = dir.filePath(QStringLiteral("nossa.xls"));
    const QString csv = dir.filePath(QStringLiteral("itens.csv"));
    writeItemsCsv(csv, rows);

    // The export as the program does it: build the rows, write the workbook, save the file.
    const Timing exportMs = timeRounds(Rounds, [&] { writePriceSheetFile(ours, rows); });
    const Timing xlwtMs = pythonTiming(
        {QStringLiteral("export"), csv, dir.filePath(QStringLiteral("xlwt.xls")), QString::number(3)});
    std::printf("export of %d items: ours %s, python3-xlwt %s (timed inside Python)\n", kSheetItems,
                describe(exportMs).constData(), describe(xlwtMs).constData());
    printMillisecondsFigure("Price sheet export of 10,000 items, ours vs python3-xlwt (ratio ours/xlwt, at most 0.1)",
                            exportMs, "python3-xlwt writing the same sheet, timed inside Python (no start-up)", xlwtMs,
                            "0.1", false);

    // The import's reads: open the file, then per row the code, the price and the remark's text.
    double checksum = 0;
    const Timing readMs = timeRounds(Rounds, [&] {
        const Workbook book = readWorkbookFile(ours);
        const Sheet &sheet = book.firstSheet();
        for (int r = 2; r <= kSheetItems + 1; ++r)
            checksum += sheet.value(r, ColumnCodigo).text.size() + sheet.value(r, ColumnPreco).number
                      + sheet.displayText(r, ColumnObservacao).size();
    });
    const Timing xlrdMs = pythonTiming({QStringLiteral("read"), ours, QString::number(3)});
    std::printf("read of %d items: ours %s, python3-xlrd %s (checksum %.2f)\n", kSheetItems, describe(readMs).constData(),
                describe(xlrdMs).constData(), checksum);
    printMillisecondsFigure("Price sheet read of 10,000 items as the import reads them", readMs,
                            "python3-xlrd reading the same cells, timed inside Python", xlrdMs, "null", false);
    return exportMs.ok() && xlwtMs.ok() && xlrdMs.ok() ? 0 : 1;
}
