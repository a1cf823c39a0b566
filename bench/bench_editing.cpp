// The main window with a quotation of 100,000 items: 1,000 row moves with the side panels
// following each one, beside the same moves with the after-scroll handler detached; a title
// click sorting the items end to end (grid and side panels included), beside the dataset-level
// sort (addIndex + setIndexName) of the same rows.
#include "BenchSupport.h"
#include "MemoryProvider.h"
#include "RecordingMessages.h"

#include "app/db/DBGrid.h"
#include "app/untCotacao.h"
#include "data/ClientDataSet.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using cotacao::data::ClientDataSet;
using cotacao::data::DataPacket;
using cotacao::data::FieldType;
using cotacao::testsupport::MemoryProvider;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;

namespace {

constexpr int kItems = 100000;
constexpr int kSimilarsPerItem = 2;
constexpr int kOfferEvery = 2; // one offer for every second item
constexpr int kCotacao = 9100;
constexpr int kMoves = 1000;
constexpr int kRounds = 5; // interleaved; medians
// The position in the grid, used to find the title to click. In the item packet the price is the
// fourth field, index 3.
constexpr int kPrecoColumn = 5;
// The provider files the similar products under this text and the window's dataset asks with it,
// so both must use the same constant.
const QString kSimilarsQuery = QStringLiteral("bench similars");

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e6;
}

using cotacao::bench::median;

// Value and anchor share one unit, so both must be passed in the same one.
void figure(const char *name, double value, const char *unit, const char *anchor, double anchorValue, double target)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": \"%s\", "
                "\"anchor_value\": %.6g, \"anchor_unit\": \"%s\", \"target\": %g, \"higher_is_better\": false}\n",
                name, value, unit, anchor, anchorValue, unit, target);
    std::fflush(stdout);
}

DataPacket itemPacket(std::mt19937 &random)
{
    // Whole cents from 0 to 5,000,000 give prices from 0.00 to 50,000.00; 1234567 becomes
    // 12345.67.
    std::uniform_int_distribution<int> cents(0, 5000000);
    QList<QVariantList> rows;
    rows.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        // The similar products and the offers build their codes with the same formula; that shared
        // code links a side panel's rows to the item.
        const int codPro = 100000 + i;
        // Values are matched to columns by position, so their order must follow the column list
        // below. The empty variants leave OBSERVACAO and CNA without a value.
        rows.append({kCotacao, codPro, 1 + i % 9, cents(random) / 100.0, QVariant(), QStringLiteral("P%1").arg(codPro),
                     QStringLiteral("PRODUTO %1").arg(codPro), QStringLiteral("FABRICANTE %1").arg(i % 40), QVariant()});
    }
    return MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODCOTACAO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("QTD"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("PRECO"), FieldType::Float),
                                   MemoryProvider::column(QStringLiteral("OBSERVACAO"), FieldType::Text, 200),
                                   MemoryProvider::column(QStringLiteral("CODPROFABR"), FieldType::Text, 20),
                                   MemoryProvider::column(QStringLiteral("DESCDESCPRO"), FieldType::Text, 40),
                                   MemoryProvider::column(QStringLiteral("DESFABR"), FieldType::Text, 40),
                                   MemoryProvider::column(QStringLiteral("CNA"), FieldType::Text, 20)},
                                  rows);
}

DataPacket similarPacket()
{
    QList<QVariantList> rows;
    rows.reserve(kItems * kSimilarsPerItem);
    for (int i = 0; i < kItems; ++i) {
        // Item 100003 gets S3-0 and S3-1, which makes 200,000 rows in all.
        for (int s = 0; s < kSimilarsPerItem; ++s)
            rows.append({kCotacao, 100000 + i, QStringLiteral("S%1-%2").arg(i).arg(s), QStringLiteral("OUTRA")});
    }
    return MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODCOTACAO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODSIM"), FieldType::Text, 20),
                                   MemoryProvider::column(QStringLiteral("DESFABR"), FieldType::Text, 40)},
                                  rows);
}

DataPacket offerPacket()
{
    QList<QVariantList> rows;
    // Only even i get an offer, 50,000 in all, so random moves meet items with an offer and items
    // without one.
    for (int i = 0; i < kItems; i += kOfferEvery)
        rows.append({1, kCotacao, 100000 + i, QStringLiteral("O%1").arg(i), QStringLiteral("MARCA"), 9.5, QVariant()});
    return MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODOFERTA"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODCOTACAO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("CODPROFABR"), FieldType::Text, 20),
                                   MemoryProvider::column(QStringLiteral("FABRICANTE"), FieldType::Text, 40),
                                   MemoryProvider::column(QStringLiteral("VALOR"), FieldType::Float),
                                   MemoryProvider::column(QStringLiteral("ESTOQUE"), FieldType::Float)},
                                  rows);
}

// The quotation as an opening leaves it: items, similar products and offers open, the first
// item current with the side panels filtered to it.
void loadQuotation(TfrmCotacao &window, MemoryProvider &provider)
{
    ClientDataSet &items = window.cdsCotacao;
    items.setProvider(&provider, QStringLiteral("dspCotacaoFornecedorProd"));
    items.setParam(QStringLiteral("CodCotacao"), kCotacao);
    window.cdsCotacaoSim.setProvider(&provider, QStringLiteral("dspConsultas"));
    window.cdsCotacaoSim.setCommandText(kSimilarsQuery);
    window.cdsCotacaoOferta.setProvider(&provider, QStringLiteral("dspCotacaoOferta"));
    window.cdsCotacaoOferta.setParam(QStringLiteral("CodCotacao"), kCotacao);
    // Controls stay disabled while the three datasets open, so the grids need not follow the
    // half-loaded state.
    items.disableControls();
    items.open();
    window.cdsCotacaoSim.open();
    window.cdsCotacaoOferta.open();
    items.enableControls();
    // Comes after all three are open, since the side panels can follow a move only when their own
    // datasets hold rows.
    items.first();
    // Handles the pending events here, so they do not fall into the first timed move.
    QCoreApplication::processEvents();
}

// Moves to spread-out rows, each drawn before the next, as the supplier jumping through the grid.
double timeMoves(TfrmCotacao &window, const std::vector<int> &rows)
{
    const double start = nowMs();
    for (const int row : rows) {
        window.cdsCotacao.moveTo(row);
        // Runs inside the loop, so each move pays for its own repaint. With one call at the end,
        // the pending repaints could merge into one.
        QCoreApplication::processEvents();
    }
    return nowMs() - start;
}

void benchMoves(TfrmCotacao &window, std::mt19937 &random)
{
    // Starts at 1 because moveTo is given record numbers, not offsets.
    std::uniform_int_distribution<int> row(1, kItems);
    std::vector<double> following;
    std::vector<double> detached;
    // Kept so that the window's own handler can be put back after each detached pass.
    const ClientDataSet::Handler afterScroll = window.cdsCotacao.afterScroll;
    for (int round = 0; round < kRounds; ++round) {
        // One list of rows serves both passes of a round, so the two times differ only by the
        // handler's work.
        std::vector<int> rows(kMoves);
        for (int &r : rows)
            r = row(random);
        window.cdsCotacao.afterScroll = afterScroll;
        following.push_back(timeMoves(window, rows));
        window.cdsCotacao.afterScroll = nullptr;
        detached.push_back(timeMoves(window, rows));
    }
    window.cdsCotacao.afterScroll = afterScroll;
    // The last pass ran detached, so the panel still shows the item where the last following pass
    // ended. Each item has exactly 2 similar products; another count means that the panel did not
    // follow and the figure is not to be relied on.
    if (window.cdsCotacaoSim.recordCount() != kSimilarsPerItem)
        std::printf("unexpected: %d similar products shown\n", window.cdsCotacaoSim.recordCount());
    figure("1,000 moves in 100,000 items, side panels following", median(following), "ms",
           "the same moves, after-scroll handler detached", median(detached), 2);
}

void clickPrecoTitle(TfrmCotacao &window)
{
    QHeaderView *header = window.dbgCotacao->horizontalHeader();
    // The section's position is relative to the viewport, so it already allows for sideways
    // scrolling. A title starting at 300, 80 wide in a header 24 high, is clicked at (340, 12).
    const QPoint centre(header->sectionViewportPosition(kPrecoColumn) + header->sectionSize(kPrecoColumn) / 2,
                        header->height() / 2);
    // The click goes to the viewport, the child widget where a header view receives its mouse
    // events.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

void benchSort(TfrmCotacao &window, MemoryProvider &provider)
{
    // The same rows in a dataset of their own, for the dataset-level figure.
    ClientDataSet plain(QStringLiteral("cdsCotacao"));
    // Takes over the window's field definitions, so both datasets carry the same columns, and
    // opens on the same provider and parameter.
    for (const auto &field : window.cdsCotacao.fields())
        plain.addField(field);
    plain.setProvider(&provider, QStringLiteral("dspCotacaoFornecedorProd"));
    plain.setParam(QStringLiteral("CodCotacao"), kCotacao);
    plain.open();

    std::vector<double> clicks;
    std::vector<double> dataset;
    // Brings the price column into view first, as the click needs a title that is on screen.
    window.dbgCotacao->scrollTo(window.dbgCotacao->model()->index(0, kPrecoColumn));
    for (int round = 0; round < kRounds; ++round) {
        // Each click on the sorted column builds its index again in the other direction.
        double start = nowMs();
        clickPrecoTitle(window);
        // The repaint caused by the click belongs to its time.
        QCoreApplication::processEvents();
        clicks.push_back(nowMs() - start);

        start = nowMs();
        plain.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"),
                       round % 2 ? cotacao::data::IndexDescending : cotacao::data::IndexNone);
        plain.setIndexName(QStringLiteral("PRECO"));
        dataset.push_back(nowMs() - start);
        // The dataset leaves the index before it is deleted. Both steps lie outside the timing,
        // and they make the next round build the index anew.
        plain.setIndexName(QStringLiteral("DEFAULT_ORDER"));
        plain.deleteIndex(QStringLiteral("PRECO"));
    }
    // Confirms that the clicks really sorted the grid by price and left the first row current.
    // Without this, a click that missed the title would pass as a very fast sort.
    if (window.cdsCotacao.indexName() != QLatin1String("PRECO") || window.cdsCotacao.recNo() != 1)
        std::printf("unexpected: sorted by '%s', row %d\n", qPrintable(window.cdsCotacao.indexName()),
                    window.cdsCotacao.recNo());
    figure("title click sorting 100,000 items by price, end to end", median(clicks), "ms",
           "dataset sort 100,000 item rows by price (addIndex + setIndexName)", median(dataset), 3);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QApplication is built, which is when Qt chooses its platform plugin. The
    // bench then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    RecordingMessages messages;
    ScopedMessageService scoped(messages);

    std::mt19937 random(20261220);
    // Declared before the window, so it is destroyed after it. The window's datasets are given its
    // address and must not outlive it.
    MemoryProvider provider;
    provider.setTable(QStringLiteral("dspCotacaoFornecedorProd"), itemPacket(random));
    provider.setQueryResult(kSimilarsQuery, similarPacket());
    provider.setTable(QStringLiteral("dspCotacaoOferta"), offerPacket());

    TfrmCotacao window;
    // Set before the window is shown and cleared before it is destroyed, so the global never
    // points to a dead window.
    frmCotacao = &window;
    window.show();
    // Drawing and clicks count only on an exposed window, so the run ends here if it does not
    // appear.
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the main window was not shown");
    loadQuotation(window, provider);

    // Moves come first, while the items are still in their opening order; the sort bench leaves
    // them ordered by price.
    benchMoves(window, random);
    benchSort(window, provider);
    // Lists the messages recorded during the run, which would otherwise go unnoticed beside the
    // figures.
    for (const auto &message : messages.shown())
        std::printf("message shown: %s\n", qPrintable(message.text));
    frmCotacao = nullptr;
    return 0;
}
