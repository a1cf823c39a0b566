// Figures of the client dataset: filter-and-locate over ranking rows, sorting item rows, memory.
#include "MemoryProvider.h"

#include "data/ClientDataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace cotacao::data;
using cotacao::testsupport::MemoryProvider;

namespace {

// Products are numbered 10000 to 14999 and suppliers 1000 to 1099 in the rows built from these
// counts.
constexpr int kProducts = 5000;
constexpr int kSuppliers = 100;
constexpr int kRankingRows = kProducts * kSuppliers; // 500,000
constexpr int kQueries = 10000;
constexpr int kItemRows = 100000;

// Microseconds with a fraction, from a clock that never runs backwards. Only differences between
// two calls mean anything.
double nowUs()
{
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// A null anchor is printed as a bare JSON null, without quotes. The target goes in as raw text, so
// it must itself be valid JSON, such as "5" or "null".
void figure(const char *name, double value, const char *unit, const char *anchor, double anchorValue,
            const char *anchorUnit, const char *target)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": %s%s%s, "
                "\"anchor_value\": %.6g, \"anchor_unit\": \"%s\", \"target\": %s, \"higher_is_better\": false}\n",
                name, value, unit, anchor ? "\"" : "", anchor ? anchor : "null", anchor ? "\"" : "", anchorValue,
                anchorUnit, target);
    std::fflush(stdout);
}

struct Ranking
{
    int codFor;
    int codPro;
    double preco;
};

// Every supplier's price for every product, ordered by product and then by price, as the
// placement query returns them.
std::vector<Ranking> rankingRows(std::mt19937 &random)
{
    std::uniform_real_distribution<double> price(1.0, 500.0);
    std::vector<Ranking> rows;
    rows.reserve(kRankingRows);
    for (int p = 0; p < kProducts; ++p) {
        // Prices are rounded to cents: 12.3456 becomes 1234.56, then 1235, then 12.35.
        for (int s = 0; s < kSuppliers; ++s)
            rows.push_back({1000 + s, 10000 + p, std::round(price(random) * 100) / 100});
    }
    // Being stable, the sort keeps suppliers with equal prices in supplier order. The dataset and
    // the anchor both take their rows from this one vector, so a position within a product means
    // the same on both sides.
    std::stable_sort(rows.begin(), rows.end(), [](const Ranking &a, const Ranking &b) {
        return a.codPro < b.codPro || (a.codPro == b.codPro && a.preco < b.preco);
    });
    return rows;
}

void benchFilterAndLocate()
{
    // A fixed seed, so repeated runs work on the same rows and queries.
    std::mt19937 random(42);
    const std::vector<Ranking> rows = rankingRows(random);
    std::vector<std::pair<int, int>> queries; // (product, supplier)
    std::uniform_int_distribution<int> product(0, kProducts - 1);
    // Draws 0 to 109 while only 0 to 99 have prices, so about one query in eleven looks for a
    // supplier that is not there and the cost of a miss is measured too.
    std::uniform_int_distribution<int> supplier(0, kSuppliers + 9); // some suppliers have no price
    for (int i = 0; i < kQueries; ++i)
        queries.emplace_back(10000 + product(random), 1000 + supplier(random));

    MemoryProvider provider;
    DataPacket packet;
    packet.fields = {MemoryProvider::column(QStringLiteral("CODFOR"), FieldType::Integer),
                     MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                     MemoryProvider::column(QStringLiteral("PRECO"), FieldType::Float)};
    packet.rows.reserve(kRankingRows);
    for (const Ranking &r : rows)
        packet.rows.append({r.codFor, r.codPro, r.preco});
    provider.setQueryResult(QStringLiteral("placement"), packet);
    // Lets go of this function's hold on the 500,000 rows once the provider has been given them.
    packet = {};

    ClientDataSet ranking(QStringLiteral("cdsClassificacao"));
    ranking.setProvider(&provider, QStringLiteral("dspConsultas"));
    ranking.setCommandText(QStringLiteral("placement"));
    ranking.open();

    // The first filter builds the dataset's value index; the placement check pays it once.
    double start = nowUs();
    // Timed apart from the rounds, so the one-off cost does not enter the median per query.
    ranking.setFilter(QStringLiteral("CodPro = 10000"));
    ranking.setFiltered(true);
    const double firstFilter = nowUs() - start;

    // Rounds of both, interleaved, so a busy machine weighs on both alike; the medians count.
    constexpr int kRounds = 7;
    std::vector<double> ours;
    std::vector<double> anchor;
    // Sums of the positions found, over all rounds. They prove that both sides gave the same
    // answers, and they keep the anchor's loop from being optimised away as unused.
    long long checksum = 0;
    long long anchorChecksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        start = nowUs();
        for (const auto &[codPro, codFor] : queries) {
            // Filtering is off while the text changes, so the new condition takes effect at the
            // one setFiltered(true) below.
            ranking.setFiltered(false);
            ranking.setFilter(QStringLiteral("CodPro = ") + QString::number(codPro));
            ranking.setFiltered(true);
            // The search runs among the filtered rows, so recNo is the supplier's place within
            // that product. A miss adds nothing, here as in the anchor.
            if (ranking.locate(QStringLiteral("CodFor"), codFor))
                checksum += ranking.recNo();
        }
        ours.push_back((nowUs() - start) / kQueries);

        // Anchor: the same answers from a sorted vector.
        start = nowUs();
        for (const auto &[codPro, codFor] : queries) {
            // The comparison looks at codPro alone, so the zeros in the probe do not matter. It is
            // valid because the rows are sorted by product first, and it yields that product's 100
            // rows.
            const auto range = std::equal_range(rows.begin(), rows.end(), Ranking{0, codPro, 0},
                                                [](const Ranking &a, const Ranking &b) { return a.codPro < b.codPro; });
            for (auto it = range.first; it != range.second; ++it) {
                if (it->codFor == codFor) {
                    // Record numbers count from 1, so a supplier found at offset 2 of the range
                    // adds 3.
                    anchorChecksum += (it - range.first) + 1;
                    break;
                }
            }
        }
        anchor.push_back((nowUs() - start) / kQueries);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(anchor.begin(), anchor.end());
    // With 7 sorted rounds this is element 3, the middle one.
    const double perQuery = ours[kRounds / 2];
    const double anchorPerQuery = anchor[kRounds / 2];
    // A mismatch is only reported; the figures are still printed after it.
    if (checksum != anchorChecksum)
        std::printf("MISMATCH: dataset %lld, vector %lld\n", checksum, anchorChecksum);
    std::printf("first filter over %d rows (builds the value index): %.3f ms\n", kRankingRows, firstFilter / 1000);
    figure("dataset filter+locate, 500,000 ranking rows", perQuery, "us",
           "std::equal_range + linear scan on a sorted std::vector", anchorPerQuery, "us", "5");
}

// Bytes handed out by malloc, small blocks and mapped large ones alike.
std::size_t heapInUse()
{
    // The size_t form of the call is needed, as the int counters of the older mallinfo wrap on
    // large heaps.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The values must stand in the order of the first nine fields of itemFields. The numbers are
// padded with zeros: i = 1042 gives PX-01042 and CNA-042.
QVariantList itemValues(int i, std::mt19937 &random)
{
    std::uniform_real_distribution<double> price(0.5, 900.0);
    return {4711,
            100000 + i,
            1 + i % 48,
            std::round(price(random) * 100) / 100,
            QStringLiteral("ENTREGA EM 5 DIAS"),
            QStringLiteral("PX-%1").arg(i % 100000, 5, 10, QLatin1Char('0')),
            QStringLiteral("PARAFUSO SEXTAVADO 10MM ZINCADO"),
            QStringLiteral("METALURGICA EXEMPLO"),
            QStringLiteral("CNA-%1").arg(i % 1000, 3, 10, QLatin1Char('0'))};
}

// The two internal fields must stay last, because itemPacket takes the first nine as the columns
// the provider delivers.
QList<FieldDef> itemFields()
{
    auto def = [](const char *name, FieldType type, int size, FieldKind kind = FieldKind::Data) {
        FieldDef f = MemoryProvider::column(QLatin1String(name), type, size);
        f.kind = kind;
        return f;
    };
    return {def("CODCOTACAO", FieldType::Integer, 0),
            def("CODPRO", FieldType::Integer, 0),
            def("QTD", FieldType::Integer, 0),
            def("PRECO", FieldType::Float, 0),
            def("OBSERVACAO", FieldType::Text, 200),
            def("CODPROFABR", FieldType::Text, 20),
            def("DESCDESCPRO", FieldType::Text, 40),
            def("DESFABR", FieldType::Text, 40),
            def("CNA", FieldType::Text, 20),
            def("CodPedCompra", FieldType::Integer, 0, FieldKind::Internal),
            def("Colocacao", FieldType::Text, 3, FieldKind::Internal)};
}

DataPacket itemPacket(std::mt19937 &random)
{
    DataPacket packet;
    packet.fields = itemFields().mid(0, 9);
    packet.rows.reserve(kItemRows);
    for (int i = 0; i < kItemRows; ++i)
        packet.rows.append(itemValues(i, random));
    return packet;
}

void benchSort()
{
    std::mt19937 random(7);
    MemoryProvider provider;
    provider.setTable(QStringLiteral("dspCotacaoFornecedorProd"), itemPacket(random));
    ClientDataSet items(QStringLiteral("cdsCotacao"));
    for (const FieldDef &f : itemFields())
        items.addField(f);
    items.setProvider(&provider, QStringLiteral("dspCotacaoFornecedorProd"));
    items.open();

    std::vector<double> prices;
    items.first();
    // Field 3 is PRECO. The prices are copied before any index is set, so the anchor sorts them
    // from the order in which the dataset was opened.
    for (int i = 0; i < items.recordCount(); ++i)
        prices.push_back(items.valueAt(i, 3).toDouble());

    constexpr int kRounds = 9;
    std::vector<double> ours;
    std::vector<double> anchor;
    for (int round = 0; round < kRounds; ++round) {
        double start = nowUs();
        // Even rounds sort ascending and odd ones descending, and the anchor below follows the
        // same turn.
        items.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), round % 2 ? IndexDescending : IndexNone);
        items.setIndexName(QStringLiteral("PRECO"));
        ours.push_back(nowUs() - start);
        // Removed outside the timed part, so the next round has to build the index again under the
        // same name.
        items.deleteIndex(QStringLiteral("PRECO"));

        std::vector<std::pair<double, int>> pairs;
        start = nowUs();
        // Filling the pairs is counted too, as the anchor's share of building an index.
        pairs.reserve(prices.size());
        for (std::size_t i = 0; i < prices.size(); ++i)
            pairs.emplace_back(prices[i], int(i));
        if (round % 2)
            std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        else
            std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        anchor.push_back(nowUs() - start);
        // Never true, since the positions start at 0. Reading the result keeps the sort from being
        // optimised away.
        if (pairs.front().second < 0)
            std::printf("impossible\n");
    }
    std::sort(ours.begin(), ours.end());
    std::sort(anchor.begin(), anchor.end());
    figure("dataset sort 100,000 item rows by price (addIndex + setIndexName)", ours[kRounds / 2] / 1000, "ms",
           "std::stable_sort of (price, row) pairs", anchor[kRounds / 2] / 1000, "ms", "3");
}

void benchMemory()
{
    std::mt19937 random(11);
    MemoryProvider provider;
    // The provider receives its rows before the first heap reading, so building the packet is not
    // charged to the dataset.
    provider.setTable(QStringLiteral("dspCotacaoFornecedorProd"), itemPacket(random));
    ClientDataSet items(QStringLiteral("cdsCotacao"));
    for (const FieldDef &f : itemFields())
        items.addField(f);
    items.setProvider(&provider, QStringLiteral("dspCotacaoFornecedorProd"));

    malloc_trim(0);
    const std::size_t before = heapInUse();
    items.open();
    // The internal fields are filled afterwards, as the opening of a quotation does.
    items.disableControls();
    items.first();
    while (!items.eof()) {
        // Each row goes through edit and post, so whatever the dataset keeps for edited rows is
        // part of the figure.
        items.edit();
        items.setValue(QStringLiteral("CodPedCompra"), 5678);
        // Three characters, exactly the size declared for the field.
        items.setValue(QStringLiteral("Colocacao"), QStringLiteral("12º"));
        items.post();
        items.next();
    }
    items.enableControls();
    const std::size_t after = heapInUse();

    // Payload: 4 bytes per integer, 8 per float, one byte per stored character.
    std::size_t payload = 0;
    // The least the values could take. An item row has four integers (16 bytes), one price (8) and
    // 85 characters of text, 109 bytes in all.
    for (int row = 0; row < items.recordCount(); ++row) {
        for (int f = 0; f < int(items.fields().size()); ++f) {
            const FieldDef &def = items.fields()[f];
            const QVariant v = items.valueAt(row, f);
            if (def.type == FieldType::Integer)
                payload += 4;
            else if (def.type == FieldType::Float)
                payload += 8;
            else
                payload += std::size_t(v.toString().size());
        }
    }
    // The heap's growth spread over all rows, so the dataset's fixed costs are included but weigh
    // little across 100,000 rows.
    const double perRow = double(after - before) / items.recordCount();
    const double payloadPerRow = double(payload) / items.recordCount();
    figure("dataset memory per item row (11 fields)", perRow, "B", "sum of the fields' payload bytes", payloadPerRow, "B",
           "null");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Memory is measured first, while the heap has not yet been used by the other two benches.
    benchMemory();
    benchFilterAndLocate();
    benchSort();
    return 0;
}
