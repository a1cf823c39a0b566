// The .xlsx price sheet's speed: the export of 10,000 items beside libxlsxwriter writing the
// same cells on its own and python3-openpyxl in write-only mode, and the import's read of it
// beside openpyxl in read-only mode.
#include "SheetBenchSupport.h"
#include "sheet/PriceSheet.h"
#include "sheet/SpreadsheetReader.h"
#include "sheet/XlsxPriceWriter.h"
#include "sheet/XlsxWorkbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cotacao::sheet;
using namespace cotacao::bench;

namespace {

// Ours and openpyxl take turns in blocks, so that a change in the machine's pace during the run
// (seen here: openpyxl's median moving from 610 to 930 ms between runs) weighs on both alike.
constexpr int Blocks = 4;
constexpr int RoundsPerBlock = 3;
constexpr int PythonRoundsPerBlock = 2;

void append(std::vector<double> &to, const std::vector<double> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// libxlsxwriter on its own: the same cells, formats, protection and validation, from UTF-8
// prepared beforehand, with the workbook options ours uses (streaming, temporary files in
// memory): the library's own cost for the same workbook.
struct RawRow
{
    QByteArray texts[7];
    double qtd;
    double preco;
};

void writeWithLibxlsxwriter(const QByteArray &path, const QByteArray &scratch, const std::vector<RawRow> &rows)
{
    lxw_workbook *book = openStreamingWorkbook(path, scratch);
    lxw_worksheet *sheet = workbook_add_worksheet(book, "Planilha1");
    lxw_format *price = workbook_add_format(book);
    format_set_num_format(price, "0.00");
    format_set_unlocked(price);
    lxw_format *open = workbook_add_format(book);
    format_set_unlocked(open);
    const char *captions[] = {"Codigo", "Produto", "Fabricante", "Qtd", "Preco", "CNA", "Observação"};
    for (int c = 0; c < 7; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), captions[c], nullptr);
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto row = lxw_row_t(r + 1);
        const RawRow &raw = rows[r];
        for (int c : {0, 1, 2, 5})
            worksheet_write_string(sheet, row, lxw_col_t(c), raw.texts[c].constData(), nullptr);
        worksheet_write_number(sheet, row, 3, raw.qtd, nullptr);
        worksheet_write_number(sheet, row, 4, raw.preco, price);
        if (raw.texts[6].isEmpty())
            worksheet_write_blank(sheet, row, 6, open);
        else
            worksheet_write_string(sheet, row, 6, raw.texts[6].constData(), open);
    }
    lxw_data_validation validation{};
    validation.validate = LXW_VALIDATION_TYPE_DECIMAL;
    validation.criteria = LXW_VALIDATION_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
    worksheet_data_validation_range(sheet, 1, 4, lxw_row_t(rows.size()), 4, &validation);
    worksheet_protect(sheet, nullptr, nullptr);
    workbook_close(book);
}

std::vector<RawRow> rawRows(const QList<PriceRow> &rows)
{
    std::vector<RawRow> raw;
    for (const PriceRow &r : rows)
        raw.push_back({{r.codProFabr.toUtf8(),
                        r.descDescPro.toUtf8(),
                        r.desFabr.toUtf8(),
                        {},
                        {},
                        r.cna.toUtf8(),
                        r.observacao.toUtf8()},
                       double(*r.qtd),
                       *r.preco});
    return raw;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<PriceRow> rows = sheetItems();
    const QString ours = dir.filePath(QStringLiteral("nossa.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("itens.csv"));
    writeItemsCsv(csv, rows);

    // The export as the program does it (build the rows, write the workbook, save the file),
    // in rounds alternating with libxlsxwriter's own.
    const std::vector<RawRow> raw = rawRows(rows);
    const QByteArray alonePath = QFile::encodeName(dir.filePath(QStringLiteral("sozinha.xlsx")));
    QTemporaryDir scratch(scratchFolderRoot() + QStringLiteral("/cotacao-bench-XXXXXX"));
    const QByteArray scratchPath = QFile::encodeName(scratch.path());
    std::vector<double> exportTimes;
    std::vector<double> aloneTimes;
    std::vector<double> openpyxlTimes;
    for (int block = 0; block < Blocks; ++block) {
        const auto [oursBlock, aloneBlock] = alternatingTimes(
            RoundsPerBlock, [&] { writePriceSheetXlsxFile(ours, rows); },
            [&] { writeWithLibxlsxwriter(alonePath, scratchPath, raw); });
        append(exportTimes, oursBlock);
        append(aloneTimes, aloneBlock);
        append(openpyxlTimes,
               pythonTimes({QStringLiteral("xlsx-export"), csv, dir.filePath(QStringLiteral("openpyxl.xlsx")),
                            QString::number(PythonRoundsPerBlock)}));
    }
    const Timing exportMs = timingOf(exportTimes);
    const Timing aloneMs = timingOf(aloneTimes);
    const Timing openpyxlMs = timingOf(openpyxlTimes);
    std::printf("xlsx export of %d items: ours %s, libxlsxwriter alone (streaming) %s, python3-openpyxl write-only %s\n",
                kSheetItems, describe(exportMs).constData(), describe(aloneMs).constData(),
                describe(openpyxlMs).constData());
    printMillisecondsFigure(
        "xlsx export of 10,000 items, ours vs libxlsxwriter alone, both in constant_memory mode (ratio, at most 1.3)",
        exportMs,
        "libxlsxwriter writing the same cells on its own, with our options: constant_memory, temporary files in memory",
        aloneMs, "1.3");
    printMillisecondsFigure("xlsx export of 10,000 items, ours vs python3-openpyxl write-only (ratio, at most 0.2)",
                            exportMs, "python3-openpyxl in write-only mode writing the same sheet, timed inside Python",
                            openpyxlMs, "0.2");

    // The import's read: open the file, then per row the code, the price and the remark's text.
    double checksum = 0;
    std::vector<double> readTimes;
    std::vector<double> readOpenpyxlTimes;
    for (int block = 0; block < Blocks; ++block) {
        for (int round = 0; round < RoundsPerBlock; ++round)
            readTimes.push_back(elapsedMilliseconds([&] {
                const Workbook book = readSpreadsheetFile(ours);
                const Sheet &sheet = book.firstSheet();
                for (int r = 2; r <= kSheetItems + 1; ++r)
                    checksum += sheet.value(r, ColumnCodigo).text.size() + sheet.value(r, ColumnPreco).number
                              + sheet.displayText(r, ColumnObservacao).size();
            }));
        append(readOpenpyxlTimes, pythonTimes({QStringLiteral("xlsx-read"), ours, QString::number(PythonRoundsPerBlock)}));
    }
    const Timing readMs = timingOf(readTimes);
    const Timing readOpenpyxlMs = timingOf(readOpenpyxlTimes);
    std::printf("xlsx read of %d items: ours %s, python3-openpyxl read-only %s (checksum %.2f)\n", kSheetItems,
                describe(readMs).constData(), describe(readOpenpyxlMs).constData(), checksum);
    printMillisecondsFigure("xlsx import read of 10,000 items, ours vs python3-openpyxl read-only (ratio, at most 0.1)",
                            readMs, "python3-openpyxl in read-only mode reading the same cells, timed inside Python",
                            readOpenpyxlMs, "0.1");
    return exportMs.ok() && aloneMs.ok() && openpyxlMs.ok() && readOpenpyxlMs.ok() ? 0 : 1;
}
