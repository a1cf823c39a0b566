// The import's preview of 10,000 items: from the file chosen to the "Conferir importação"
// window painted (the file read, the plan worked out, the table shown), beside the read of the
// same file alone. The .xlsx the export writes, every price changed.
#include "SheetBenchSupport.h"

#include "RecordingMessages.h"

#include "app/cotacao/ImportPreviewDialog.h"
#include "app/cotacao/SpreadsheetImport.h"
#include "app/ui/FileDialogSettings.h"
#include "app/ui/ModalRunner.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Contract.h"
#include "sheet/SpreadsheetReader.h"
#include "sheet/XlsxPriceWriter.h"

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using cotacao::bench::kSheetItems;
using cotacao::data::ClientDataSet;

namespace {

constexpr int kRounds = 7; // interleaved rounds of the preview and of the read alone

// The preview's time: shown and painted, then cancelled so that nothing is posted.
class TimedPreview final : public cotacao::app::ModalRunner
{
public:
    // Keeps a reference to the caller's timer, which may still be unstarted here but must be
    // running by the time run() reads it, and must outlive this object.
    explicit TimedPreview(const QElapsedTimer &since)
        : m_since(since)
    {
    }

    // Stands in for the modal loop, so no user is needed to close the window. Since the answer is
    // a rejection, the items keep their zero prices and the next round again finds every price
    // new.
    int run(QDialog &dialog) override
    {
        dialog.show();
        QCoreApplication::processEvents(); // laid out and painted
        // The clock is read before the checks below, so their cost stays out of the figure.
        m_ms = double(m_since.nsecsElapsed()) / 1e6;
        // Another kind of dialog gives null here, which leaves m_shown false and makes the round
        // fail instead of timing the wrong window.
        auto *preview = qobject_cast<cotacao::app::ImportPreviewDialog *>(&dialog);
        m_shown = preview && preview->model().rowCount() == kSheetItems
               && preview->plan().totals().newPrices == kSheetItems;
        dialog.hide();
        return QDialog::Rejected;
    }

    double milliseconds() const { return m_ms; }
    // Whether the preview of every item, each with a new price, was shown.
    bool shown() const { return m_shown; }

private:
    const QElapsedTimer &m_since;
    double m_ms = 0;
    // Stays false when the import ends before any dialog is run, so the caller can tell that m_ms
    // holds no measurement.
    bool m_shown = false;
};

// Builds the open quotation in memory from the rows that also go into the file, so each line of
// the sheet has its item.
void fillItems(ClientDataSet &items, const QList<cotacao::sheet::PriceRow> &rows)
{
    for (const auto &def : cotacao::protocol::fieldDefsOf(cotacao::protocol::itemColumns()))
        items.addField(def);
    items.createDataSet();
    // Set before the rows are added, so that they count as loaded data and not as changes waiting
    // to be applied.
    items.setLogChanges(false);
    for (int i = 0; i < rows.size(); ++i) {
        items.append();
        items.setValue(QStringLiteral("CODCOTACAO"), 1);
        // Codes follow the row's position: row 0 gets 100000, row 25 gets 100025, so none repeats.
        items.setValue(QStringLiteral("CODPRO"), 100000 + i);
        items.setValue(QStringLiteral("QTD"), rows[i].qtd.value_or(1));
        // The totals check in TimedPreview relies on this zero: each price in the sheet must
        // differ from the item's to count as new.
        items.setValue(QStringLiteral("PRECO"), 0.0);
        items.setValue(QStringLiteral("CODPROFABR"), rows[i].codProFabr);
        items.setValue(QStringLiteral("DESCDESCPRO"), rows[i].descDescPro);
        items.setValue(QStringLiteral("DESFABR"), rows[i].desFabr);
        items.post();
    }
    items.first();
}

// Times one import. The runner is installed before the timer starts, so only the import's own work
// is measured, and it is uninstalled before the local preview goes out of scope.
double previewMilliseconds(ClientDataSet &items, cotacao::testsupport::RecordingMessages &messages, const QString &file)
{
    messages.clear();
    messages.queueOpenFileName(file);
    QElapsedTimer timer;
    TimedPreview preview(timer);
    cotacao::app::setModalRunner(&preview);
    timer.start();
    cotacao::app::SpreadsheetImport(items).run(nullptr, cotacao::app::FileDialogSettings{});
    cotacao::app::setModalRunner(nullptr);
    // Any message shown counts as a failure, even if the preview opened; the first one's text goes
    // into the error.
    if (!preview.shown() || !messages.shown().isEmpty())
        throw cotacao::Error(QStringLiteral("the preview did not open: ")
                             + (messages.shown().isEmpty() ? QString() : messages.shown()[0].text));
    return preview.milliseconds();
}

// Both vectors need at least one round, as the extremes are dereferenced. The readable summary
// goes to stderr, leaving stdout to the FIGURE line.
void printFigure(const std::vector<double> &preview, const std::vector<double> &read)
{
    const auto [previewMin, previewMax] = std::minmax_element(preview.begin(), preview.end());
    const auto [readMin, readMax] = std::minmax_element(read.begin(), read.end());
    std::fprintf(stderr, "preview %.1f ms (%.1f..%.1f), read %.1f ms (%.1f..%.1f), %d rounds\n",
                 cotacao::bench::median(preview), *previewMin, *previewMax, cotacao::bench::median(read), *readMin,
                 *readMax, kRounds);
    std::printf("FIGURE {\"name\": \"import preview of %d items opened (read, plan, table painted)\", \"value\": %.6g, "
                "\"unit\": \"ms\", \"spread\": [%.6g, %.6g], \"anchor\": \".xlsx read of the same file\", "
                "\"anchor_value\": %.6g, \"anchor_spread\": [%.6g, %.6g], \"anchor_unit\": \"ms\", \"target\": 2, "
                "\"higher_is_better\": false}\n",
                kSheetItems, cotacao::bench::median(preview), *previewMin, *previewMax, cotacao::bench::median(read),
                *readMin, *readMax);
}

int run(const QString &dir)
{
    QList<cotacao::sheet::PriceRow> rows = cotacao::bench::sheetItems();
    ClientDataSet items;
    fillItems(items, rows);
    const QString file = dir + QStringLiteral("/precos.xlsx");
    // Written once, outside the timings, so both measurements read the same file.
    cotacao::sheet::writePriceSheetXlsxFile(file, rows);

    cotacao::testsupport::RecordingMessages messages;
    const cotacao::testsupport::ScopedMessageService service(messages);
    std::vector<double> preview;
    std::vector<double> read;
    for (int round = 0; round < kRounds; ++round) {
        preview.push_back(previewMilliseconds(items, messages, file));
        read.push_back(cotacao::bench::elapsedMilliseconds([&] {
            // One row more than the items is expected. A short read stops the benchmark, since its
            // time would be no fair anchor.
            if (cotacao::sheet::readSpreadsheetFile(file).firstSheet().rowCount() != kSheetItems + 1)
                throw cotacao::Error(QStringLiteral("the file read back short"));
        }));
    }
    printFigure(preview, read);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication, which picks its platform plugin when constructed. A value
    // already set is kept, so the preview can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    try {
        // A failure in any round ends with exit code 1 and no FIGURE line, because the figures are
        // printed only after the last round.
        return run(dir.path());
    } catch (const cotacao::Error &e) {
        std::fprintf(stderr, "bench_import_preview: %s\n", qPrintable(e.message()));
        return 1;
    }
}
