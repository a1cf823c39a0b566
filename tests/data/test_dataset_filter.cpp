// The filter language ("FIELD = 1 And OTHER = 2") and the filtered view of the client dataset.
#include "DataSetFixtures.h"
#include "ErrorOf.h"

#include "data/Error.h"

#include <QTest>

using namespace cotacao;
using namespace cotacao::data;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;

namespace {

// Used both to register the table and to bind the dataset. The two must agree, or the dataset
// would ask for a table that was never set.
const QString kProvider = QStringLiteral("dspTeste");

// (CodCotacao, CodPro, Nome) rows served by a provider.
struct Offers
{
    // Declared before the dataset so that it is destroyed after it, since the dataset is given its
    // address.
    MemoryProvider provider;
    ClientDataSet dataSet;

    // Leaves the dataset closed, so that each test can choose whether the filter is set before or
    // after the open.
    Offers()
    {
        // The rows give each term a known result: CODPRO 10 picks a, c, d, g; 20 picks b, e; -5
        // picks f. CODCOTACAO 1 picks a, b, d, f and 2 picks c, e. Row g has a null CODCOTACAO and
        // so matches neither number.
        provider.setTable(kProvider,
                          MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODCOTACAO"), FieldType::Integer),
                                                  MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                                  MemoryProvider::column(QStringLiteral("NOME"), FieldType::Text, 10),
                                                  MemoryProvider::column(QStringLiteral("VALOR"), FieldType::Float)},
                                                 {{1, 10, QStringLiteral("a"), 1.0},
                                                  {1, 20, QStringLiteral("b"), 2.0},
                                                  {2, 10, QStringLiteral("c"), 3.0},
                                                  {1, 10, QStringLiteral("d"), 4.0},
                                                  {2, 20, QStringLiteral("e"), 5.0},
                                                  {1, -5, QStringLiteral("f"), 10.0},
                                                  {QVariant(), 10, QStringLiteral("g"), 6.0}}));
        dataSet.setProvider(&provider, kProvider);
    }
};

} // namespace

// Each slot builds its own data, so no filter or edit carries over from one test to the next. Qt
// Test runs language() once for each row of language_data().
class TestDataSetFilter : public QObject
{
    Q_OBJECT

private slots:
    void language_data();
    void language();
    void filterSetWhileClosedActsOnOpen();
    void badFilterFailsOnOpenAndLeavesItClosed();
    void badFilterOnOpenDataSetChangesNothing();
    void recNoAndCountAreWithinTheView();
    void filterFollowsPostsAndDeletes();
    void newRowsCountedAfterPost();
    void filterFollowsTheOrder();
    void locateSearchesTheVisibleRowsOnly();
    void placementOverRankingRows();
};

// The second column has two meanings, which language() tells apart by whether an error was raised.
void TestDataSetFilter::language_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rows"); // NOME of the visible rows, or the error message
    QTest::newRow("one term") << "CodPro = 10"
                              << "a c d g";
    // And keeps the rows that pass both terms: a, b, d, f against a, c, d, g leaves a and d.
    QTest::newRow("two terms") << "CodCotacao = 1 And CodPro = 10"
                               << "a d";
    QTest::newRow("keywords and names in any case") << "codcotacao = 2 AND CODPRO = 20"
                                                    << "e";
    // A number ends at its first non-digit, so "1And" reads as 1 followed by the keyword, with no
    // blank needed.
    QTest::newRow("literal runs into And") << "CodCotacao = 1And CodPro = 20"
                                           << "b";
    QTest::newRow("no blanks") << "CodCotacao=2and CodPro=10"
                               << "c";
    QTest::newRow("negative literal") << "CodPro = -5"
                                      << "f";
    // A whole-number literal is compared with a float field by value, so 3 finds the row holding
    // 3.0.
    QTest::newRow("float field") << "Valor = 3"
                                 << "c";
    // An empty expected text with no error means an empty view, not a failure.
    QTest::newRow("no match") << "CodPro = 99"
                              << "";
    // Blank text holds no condition, so all rows stay visible even though the filter is switched
    // on.
    QTest::newRow("empty text lets everything through") << "  "
                                                        << "a b c d e f g";
    QTest::newRow("missing number") << "CodPro = "
                                    << "Expression expected but nothing found";
    // Parsing stops at the first fault: And stands where the number belongs, and the number
    // missing at the end is not reported.
    QTest::newRow("incomplete offers filter") << "CodCotacao = And CodPro = "
                                              << "Expression expected but 'And' found";
    // The first term is complete here, so the error comes from the end of the text after the
    // second equals sign.
    QTest::newRow("second term incomplete") << "CodCotacao = 1And CodPro = "
                                            << "Expression expected but nothing found";
    QTest::newRow("dangling And") << "CodPro = 10 And"
                                  << "Expression expected but nothing found";
    QTest::newRow("missing equals") << "CodPro 10"
                                    << "'=' expected but '10' found";
    QTest::newRow("only a name") << "CodPro"
                                 << "'=' expected but nothing found";
    // A missing field name gives the same "Expression expected" message as a missing number.
    QTest::newRow("starts with an operator") << "= 10"
                                             << "Expression expected but '=' found";
    QTest::newRow("Or is not part of the language") << "CodPro = 10 Or CodPro = 20"
                                                    << "And expected but 'Or' found";
    // The literal is read as 1, and the point then stands where only And or the end may follow.
    // Fractions are therefore refused.
    QTest::newRow("decimal literal") << "CodPro = 1.5"
                                     << "And expected but '.' found";
    // The text is well formed but the dataset has no such field; the message quotes the name as it
    // was typed.
    QTest::newRow("unknown field") << "CodFor = 1"
                                   << "Field 'CodFor' not found";
    // The quote character is itself the unexpected symbol, so the message shows it between two
    // more quotes.
    QTest::newRow("text literal") << "Nome = 'a'"
                                  << "Expression expected but ''' found";
}

// The text is set while the filter is off, which raises nothing; the check comes when
// setFiltered(true) needs the condition.
void TestDataSetFilter::language()
{
    QFETCH(QString, text);
    QFETCH(QString, rows);
    Offers offers;
    offers.dataSet.open();
    offers.dataSet.setFilter(text);
    const QString error = errorOf([&] { offers.dataSet.setFiltered(true); });
    // A row that expects an error but gets none goes on to the name comparison and fails there,
    // because its message is not a list of names.
    if (!error.isEmpty()) {
        QCOMPARE(error, rows);
        // A refused filter must leave the switch off and all seven rows visible.
        QVERIFY(!offers.dataSet.filtered());
        QCOMPARE(offers.dataSet.recordCount(), 7);
        return;
    }
    QCOMPARE(column(offers.dataSet, QStringLiteral("NOME")).join(QLatin1Char(' ')), rows);
    // Names are joined by single blanks, so "a c d g" has three blanks and four rows. The empty
    // text needs its own case, since it would otherwise count as one row.
    QCOMPARE(offers.dataSet.recordCount(), rows.isEmpty() ? 0 : int(rows.count(QLatin1Char(' '))) + 1);
}

// On a closed dataset the text and the switch are only remembered; the open applies them, and a
// close keeps the text.
void TestDataSetFilter::filterSetWhileClosedActsOnOpen()
{
    Offers offers;
    offers.dataSet.setFiltered(false);
    offers.dataSet.setFilter(QStringLiteral("CodPro = 20"));
    offers.dataSet.setFiltered(true);
    QVERIFY(offers.dataSet.filtered());
    offers.dataSet.open();
    QCOMPARE(offers.dataSet.recordCount(), 2);
    QCOMPARE(offers.dataSet.recNo(), 1);
    offers.dataSet.close();
    QCOMPARE(offers.dataSet.filter(), QStringLiteral("CodPro = 20"));
    // Switching off while closed also waits for the next open, which then shows all seven rows
    // again.
    offers.dataSet.setFiltered(false);
    offers.dataSet.open();
    QCOMPARE(offers.dataSet.recordCount(), 7);
}

// Nothing checks the text while the dataset is closed, so the fault first shows when open() builds
// the view.
void TestDataSetFilter::badFilterFailsOnOpenAndLeavesItClosed()
{
    Offers offers;
    offers.dataSet.setFilter(QStringLiteral("CodPro = "));
    offers.dataSet.setFiltered(true);
    QCOMPARE(errorOf([&] { offers.dataSet.open(); }), QStringLiteral("Expression expected but nothing found"));
    QVERIFY(!offers.dataSet.isActive());
    // The switch is still on after the failed open, so correcting the text is enough for the next
    // open to show a, c, d and g.
    offers.dataSet.setFilter(QStringLiteral("CodPro = 10"));
    offers.dataSet.open();
    QCOMPARE(offers.dataSet.recordCount(), 4);
}

// With the filter active a new text is checked at once. It must be accepted before it replaces the
// old one, so a failure leaves both text and view as they were.
void TestDataSetFilter::badFilterOnOpenDataSetChangesNothing()
{
    Offers offers;
    offers.dataSet.setFilter(QStringLiteral("CodPro = 20"));
    offers.dataSet.setFiltered(true);
    offers.dataSet.open();
    QCOMPARE(errorOf([&] { offers.dataSet.setFilter(QStringLiteral("CodPro = ")); }),
             QStringLiteral("Expression expected but nothing found"));
    QCOMPARE(offers.dataSet.filter(), QStringLiteral("CodPro = 20"));
    QCOMPARE(offers.dataSet.recordCount(), 2);
}

// Positions count visible rows only. Row f is the sixth stored row but the fourth with CODCOTACAO
// 1, so recNo() gives 4.
void TestDataSetFilter::recNoAndCountAreWithinTheView()
{
    Offers offers;
    offers.dataSet.open();
    offers.dataSet.setFilter(QStringLiteral("CodCotacao = 1"));
    offers.dataSet.setFiltered(true);
    QCOMPARE(offers.dataSet.recordCount(), 4);
    offers.dataSet.last();
    QCOMPARE(offers.dataSet.recNo(), 4);
    QCOMPARE(offers.dataSet.asString(QStringLiteral("NOME")), QStringLiteral("f"));
    // moveTo() takes a position in the view as well: the second of a, b, d, f is b.
    offers.dataSet.moveTo(2);
    QCOMPARE(offers.dataSet.asString(QStringLiteral("NOME")), QStringLiteral("b"));
    offers.dataSet.setFiltered(false);
    QCOMPARE(offers.dataSet.recordCount(), 7);
    QCOMPARE(offers.dataSet.recNo(), 1); // a new view starts at its first row
}

// The view must follow the data: a post can take a row out of it, and a delete under a filter
// removes the row from the whole dataset.
void TestDataSetFilter::filterFollowsPostsAndDeletes()
{
    Offers offers;
    offers.dataSet.setFilter(QStringLiteral("CodPro = 10"));
    offers.dataSet.setFiltered(true);
    offers.dataSet.open();
    QVERIFY(offers.dataSet.locate(QStringLiteral("NOME"), QStringLiteral("c")));
    offers.dataSet.setValue(QStringLiteral("CODPRO"), 20); // leaves the view
    offers.dataSet.post();
    QCOMPARE(column(offers.dataSet, u"NOME"_s), (QStringList{u"a"_s, u"d"_s, u"g"_s}));
    // Changing the text while the filter is on rebuilds the view. Row c now holds 20 and appears
    // between b and e, in its place of arrival.
    offers.dataSet.setFilter(QStringLiteral("CodPro = 20"));
    QCOMPARE(column(offers.dataSet, u"NOME"_s), (QStringList{u"b"_s, u"c"_s, u"e"_s}));
    QVERIFY(offers.dataSet.locate(QStringLiteral("NOME"), QStringLiteral("b")));
    offers.dataSet.remove();
    QCOMPARE(offers.dataSet.recordCount(), 2);
    offers.dataSet.setFiltered(false);
    // Seven rows less the deleted b leaves six, which shows that the delete was not confined to
    // the view.
    QCOMPARE(offers.dataSet.recordCount(), 6);
}

// Starts from two matching rows, a and d, and adds one row that passes the filter and one that
// does not.
void TestDataSetFilter::newRowsCountedAfterPost()
{
    // The offer dialog numbers a new offer from the count of the current item's offers.
    Offers offers;
    offers.dataSet.setFilter(QStringLiteral("CodCotacao = 1And CodPro = 10"));
    offers.dataSet.setFiltered(true);
    offers.dataSet.open();
    offers.dataSet.append();
    // The row being inserted is not counted until it is posted.
    QCOMPARE(offers.dataSet.recordCount(), 2);
    offers.dataSet.setValue(QStringLiteral("CODCOTACAO"), 1);
    offers.dataSet.setValue(QStringLiteral("CODPRO"), 10);
    offers.dataSet.setValue(QStringLiteral("NOME"), QStringLiteral("h"));
    offers.dataSet.post();
    // The posted row passes both terms, so it joins the view as the third row and stays current.
    QCOMPARE(offers.dataSet.recordCount(), 3);
    QCOMPARE(offers.dataSet.asString(QStringLiteral("NOME")), QStringLiteral("h"));
    QCOMPARE(offers.dataSet.recNo(), 3);
    offers.dataSet.append();
    offers.dataSet.setValue(QStringLiteral("CODPRO"), 77);
    offers.dataSet.setValue(QStringLiteral("NOME"), QStringLiteral("i"));
    offers.dataSet.post(); // does not pass the filter: posted but not shown
    QCOMPARE(offers.dataSet.recordCount(), 3);
    offers.dataSet.setFiltered(false);
    // Both new rows were stored, shown or not: seven plus two.
    QCOMPARE(offers.dataSet.recordCount(), 9);
}

// Filter and order combine in either sequence. Descending VALOR over the product 10 rows is 6, 4,
// 3, 1, hence g, d, c, a.
void TestDataSetFilter::filterFollowsTheOrder()
{
    Offers offers;
    offers.dataSet.open();
    offers.dataSet.addIndex(QStringLiteral("VALOR"), QStringLiteral("VALOR"), IndexDescending);
    offers.dataSet.setIndexName(QStringLiteral("VALOR"));
    offers.dataSet.setFilter(QStringLiteral("CodPro = 10"));
    offers.dataSet.setFiltered(true);
    QCOMPARE(column(offers.dataSet, u"NOME"_s), (QStringList{u"g"_s, u"d"_s, u"c"_s, u"a"_s}));
    // A new order keeps the filter in force: the same four rows come back sorted by name.
    offers.dataSet.setIndexFieldNames(QStringLiteral("NOME"));
    QCOMPARE(column(offers.dataSet, u"NOME"_s), (QStringList{u"a"_s, u"c"_s, u"d"_s, u"g"_s}));
}

void TestDataSetFilter::locateSearchesTheVisibleRowsOnly()
{
    Offers offers;
    offers.dataSet.open();
    offers.dataSet.setFilter(QStringLiteral("CodCotacao = 2"));
    offers.dataSet.setFiltered(true);
    // Row a exists but belongs to CODCOTACAO 1, so it is hidden and must not be found.
    QVERIFY(!offers.dataSet.locate(QStringLiteral("NOME"), QStringLiteral("a")));
    // Row b also has product 20 and comes earlier, but it is hidden; the match is e, second in the
    // view of c and e.
    QVERIFY(offers.dataSet.locate(QStringLiteral("CODPRO"), 20));
    QCOMPARE(offers.dataSet.recNo(), 2);
    QCOMPARE(offers.dataSet.asString(QStringLiteral("NOME")), QStringLiteral("e"));
}

// Compares recNo() after locate() with a place counted straight from the sorted list.
void TestDataSetFilter::placementOverRankingRows()
{
    // Ranking rows as the placement query returns them: by product, then price; the supplier's
    // place is its record number within the product's rows.
    QList<QVariantList> rows;
    // Makes 2400 rows with ties on purpose. For product 1 supplier 1 costs 8 % 5 = 3 and supplier
    // 6 costs 43 % 5 = 3.
    for (int product = 1; product <= 300; ++product) {
        for (int supplier = 1; supplier <= 8; ++supplier)
            rows.append({supplier, product, double((supplier * 7 + product) % 5)});
    }
    // A stable sort keeps suppliers with equal prices in supplier order, so supplier 1 stays ahead
    // of supplier 6 for product 1.
    std::stable_sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        return a[1].toInt() != b[1].toInt() ? a[1].toInt() < b[1].toInt() : a[2].toDouble() < b[2].toDouble();
    });
    MemoryProvider provider;
    provider.setQueryResult(QStringLiteral("ranking"),
                            MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODFOR"), FieldType::Integer),
                                                    MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                                    MemoryProvider::column(QStringLiteral("PRECO"), FieldType::Float)},
                                                   rows));
    ClientDataSet ranking;
    ranking.setProvider(&provider, QStringLiteral("dspConsultas"));
    // The result is found through this command text, which must equal the key given to
    // setQueryResult().
    ranking.setCommandText(QStringLiteral("ranking"));
    ranking.open();
    // The first two products, one in the middle and the last one cover both ends of the data.
    for (int product : {1, 2, 150, 300}) {
        // The filter is off while the text changes, so the new condition takes effect once, when
        // it is switched on again.
        ranking.setFiltered(false);
        ranking.setFilter(QStringLiteral("CodPro = ") + QString::number(product));
        ranking.setFiltered(true);
        QCOMPARE(ranking.recordCount(), 8);
        for (int supplier = 1; supplier <= 8; ++supplier) {
            // Counts the product's rows up to and including the supplier's. Product 1 is ordered
            // 2, 7, 5, 3, 8, 1, 6, 4, so supplier 1 gets place 6.
            int expected = 0;
            for (const QVariantList &row : rows) {
                if (row[1].toInt() == product) {
                    ++expected;
                    if (row[0].toInt() == supplier)
                        break;
                }
            }
            QVERIFY(ranking.locate(QStringLiteral("CodFor"), supplier));
            QCOMPARE(ranking.recNo(), expected);
        }
        QVERIFY(!ranking.locate(QStringLiteral("CodFor"), 9));
    }
    // The filter is still on here, so the new text acts at once; a search in the resulting empty
    // view returns false and raises nothing.
    ranking.setFilter(QStringLiteral("CodPro = 301"));
    QVERIFY(ranking.isEmpty());
    QVERIFY(!ranking.locate(QStringLiteral("CodFor"), 1));
}

// Runs the slots without a GUI application. The generated moc source is included after it because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDataSetFilter)
#include "test_dataset_filter.moc"
