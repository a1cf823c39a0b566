// Orders of the client dataset: arrival order, index field names and named indexes.
#include "DataSetFixtures.h"
#include "ErrorOf.h"

#include "data/Error.h"

#include <QTest>

using namespace cotacao;
using namespace cotacao::data;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;

namespace {

// Rows (NOME, PRECO, QTD) appended in this order: ties on PRECO and QTD on purpose.
void fill(ClientDataSet &ds)
{
    // Fields have to be declared before createDataSet(), because an open dataset refuses new ones.
    ds.addField(fieldDef(QStringLiteral("NOME"), FieldType::Text, 10));
    ds.addField(fieldDef(QStringLiteral("PRECO"), FieldType::Float));
    ds.addField(fieldDef(QStringLiteral("QTD"), FieldType::Integer));
    ds.createDataSet();
    // Arrival order is c, a, e, b, d, Á. Row b has no price and Á has no quantity, so both nulls
    // and ties reach the comparisons.
    const QList<QVariantList> rows{
        {u"c"_s, 2.0, 1},        {u"a"_s, 1.0, 2}, {u"e"_s, 2.0, 1},
        {u"b"_s, QVariant(), 3}, {u"d"_s, 1.0, 1}, {u"Á"_s, 3.0, QVariant()},
    };
    // Posts row by row, so the arrival order is exactly the order of the list. The last row, Á, is
    // left as the current one.
    for (const QVariantList &row : rows) {
        ds.append();
        ds.setValue(QStringLiteral("NOME"), row[0]);
        ds.setValue(QStringLiteral("PRECO"), row[1]);
        ds.setValue(QStringLiteral("QTD"), row[2]);
        ds.post();
    }
}

// Reads the view from top to bottom into one word, such as "caebdÁ", so that a whole order is
// compared at once.
QString names(ClientDataSet &ds)
{
    return column(ds, QStringLiteral("NOME")).join(QString());
}

} // namespace

// The tests share only fill() and names(); each makes its own dataset, and expected words can be
// worked out from the six rows in fill().
class TestDataSetIndexes : public QObject
{
    Q_OBJECT

private slots:
    void orders_data();
    void orders();
    void defaultOrderIsAlwaysListed();
    void selectingAnUnknownIndexFails();
    void deletingTheIndexInUseGoesBackToArrivalOrder();
    void indexOperationsEndAPendingEdit();
    void orderFollowsPostsAndKeepsTheCurrentRow();
    void fieldNamesReplaceTheNamedIndex();
    void indexesStayAcrossCloseAndOpen();
    void indexErrors_data();
    void indexErrors();
};

// Empty field names stand for "no index", in which case orders() leaves the default order in
// place.
void TestDataSetIndexes::orders_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<unsigned>("options");
    QTest::addColumn<QString>("expected");
    QTest::newRow("arrival") << QString() << unsigned(IndexNone) << "caebdÁ";
    // The null price of b comes first, then a and d at 1.0, c and e at 2.0, and Á at 3.0.
    QTest::newRow("price ascending, nulls first, ties in arrival order") << "PRECO" << unsigned(IndexNone) << "badceÁ";
    // Descending turns the values round but not the ties: c still precedes e, and a precedes d.
    // The null now comes last.
    QTest::newRow("price descending, ties still in arrival order") << "PRECO" << unsigned(IndexDescending) << "Áceadb";
    QTest::newRow("integer ascending") << "QTD" << unsigned(IndexNone) << "Ácedab";
    QTest::newRow("integer descending") << "QTD" << unsigned(IndexDescending) << "bacedÁ";
    // Á has a higher character code than the plain letters, so it sorts after e and not beside a.
    QTest::newRow("text by character code") << "NOME" << unsigned(IndexNone) << "abcdeÁ";
    // The second field only decides within equal quantities: of d, c and e, all with quantity 1, d
    // is cheapest; c and e tie again and keep arrival order.
    QTest::newRow("two fields") << "QTD;PRECO" << unsigned(IndexNone) << "Ádceab";
    // The option applies to both fields, so d now follows c and e. The names are also given in
    // lower case with a blank after the separator, which must not matter.
    QTest::newRow("two fields descending") << "qtd; preco" << unsigned(IndexDescending) << "bacedÁ";
}

void TestDataSetIndexes::orders()
{
    QFETCH(QString, fields);
    QFETCH(unsigned, options);
    QFETCH(QString, expected);
    ClientDataSet ds;
    fill(ds);
    if (!fields.isEmpty()) {
        ds.addIndex(QStringLiteral("IDX"), fields, options);
        // The index is chosen in lower case, yet indexName() reports the name as it was defined.
        ds.setIndexName(QStringLiteral("idx"));
        QCOMPARE(ds.indexName(), QStringLiteral("IDX"));
    }
    QCOMPARE(names(ds), expected);
}

// The default order is listed before any field exists, comes first among the definitions, and can
// be selected by name like an index of one's own.
void TestDataSetIndexes::defaultOrderIsAlwaysListed()
{
    ClientDataSet ds;
    QCOMPARE(ds.indexNames(), QStringList{QStringLiteral("DEFAULT_ORDER")});
    QCOMPARE(ds.indexName(), QStringLiteral("DEFAULT_ORDER"));
    fill(ds);
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexDescending);
    const QList<IndexDef> defs = ds.indexDefs();
    QCOMPARE(defs.size(), 2);
    QCOMPARE(defs[0].name, QStringLiteral("DEFAULT_ORDER"));
    QCOMPARE(defs[1].name, QStringLiteral("PRECO"));
    QCOMPARE(defs[1].fields, QStringLiteral("PRECO"));
    QCOMPARE(defs[1].options, unsigned(IndexDescending));
    ds.setIndexName(QStringLiteral("PRECO"));
    ds.setIndexName(QStringLiteral("DEFAULT_ORDER"));
    QCOMPARE(names(ds), QStringLiteral("caebdÁ"));
}

// A failed selection must leave the former index in use and the rows in its order, here ascending
// price.
void TestDataSetIndexes::selectingAnUnknownIndexFails()
{
    ClientDataSet ds;
    fill(ds);
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexNone);
    ds.setIndexName(QStringLiteral("PRECO"));
    QCOMPARE(errorOf([&] { ds.setIndexName(QStringLiteral("QTD")); }), QStringLiteral("Index 'QTD' not found"));
    QCOMPARE(ds.indexName(), QStringLiteral("PRECO")); // unchanged
    QCOMPARE(names(ds), QStringLiteral("badceÁ"));
}

// Deleting the active index may not leave the dataset pointing at a missing order, so it falls
// back to the default one.
void TestDataSetIndexes::deletingTheIndexInUseGoesBackToArrivalOrder()
{
    ClientDataSet ds;
    fill(ds);
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexNone);
    ds.setIndexName(QStringLiteral("PRECO"));
    ds.deleteIndex(QStringLiteral("PRECO"));
    QCOMPARE(ds.indexName(), QStringLiteral("DEFAULT_ORDER"));
    QCOMPARE(names(ds), QStringLiteral("caebdÁ"));
    // The name has to be gone from the list, since adding an index under an existing name is
    // refused.
    QCOMPARE(ds.indexNames(), QStringList{QStringLiteral("DEFAULT_ORDER")});
    // The sort routine then builds the other direction under the same name.
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexDescending);
    ds.setIndexName(QStringLiteral("PRECO"));
    QCOMPARE(names(ds), QStringLiteral("Áceadb"));
}

// Index changes move rows about, so each of the three operations first posts an edit that is still
// open.
void TestDataSetIndexes::indexOperationsEndAPendingEdit()
{
    ClientDataSet ds;
    fill(ds);
    int posts = 0;
    // Attached after fill(), so the six posts made there are not counted.
    ds.afterPost = [&posts](ClientDataSet &) { ++posts; };
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexNone);
    ds.setIndexName(QStringLiteral("PRECO"));
    ds.first();
    // Setting a value while browsing starts the edit that the next index call has to finish.
    ds.setValue(QStringLiteral("PRECO"), 9.0);
    ds.deleteIndex(QStringLiteral("PRECO"));
    QCOMPARE(posts, 1);
    QCOMPARE(ds.state(), DataSetState::Browse);
    ds.setValue(QStringLiteral("PRECO"), 8.0);
    ds.addIndex(QStringLiteral("QTD"), QStringLiteral("QTD"), IndexNone);
    QCOMPARE(posts, 2);
    ds.setValue(QStringLiteral("PRECO"), 7.0);
    ds.setIndexName(QStringLiteral("QTD"));
    QCOMPARE(posts, 3);
}

void TestDataSetIndexes::orderFollowsPostsAndKeepsTheCurrentRow()
{
    ClientDataSet ds;
    fill(ds);
    // Makes e current before the index exists, to show that reordering follows the row and not its
    // position.
    QVERIFY(ds.locate(QStringLiteral("NOME"), QStringLiteral("e")));
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexNone);
    ds.setIndexName(QStringLiteral("PRECO"));
    QCOMPARE(ds.asString(QStringLiteral("NOME")), QStringLiteral("e")); // same row, new position
    // In price order b, a, d, c, e, Á the row e is fifth.
    QCOMPARE(ds.recNo(), 5);
    // The new price puts e right after the null price of b and before a and d at 1.0, so the post
    // moves it from position 5 to 2.
    ds.setValue(QStringLiteral("PRECO"), 0.5);
    ds.post();
    QCOMPARE(ds.asString(QStringLiteral("NOME")), QStringLiteral("e"));
    QCOMPARE(ds.recNo(), 2);
    ds.append();
    ds.setValue(QStringLiteral("NOME"), QStringLiteral("f"));
    ds.setValue(QStringLiteral("PRECO"), 1.0);
    ds.post();
    QCOMPARE(ds.recNo(), 5); // after the other 1.0 rows, which arrived earlier
    QCOMPARE(names(ds), QStringLiteral("beadfcÁ"));
}

// Sorting by field names and by a named index exclude each other: setting the names empties
// indexName(), and clearing them brings the default order back.
void TestDataSetIndexes::fieldNamesReplaceTheNamedIndex()
{
    ClientDataSet ds;
    fill(ds);
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexDescending);
    ds.setIndexName(QStringLiteral("PRECO"));
    ds.setIndexFieldNames(QStringLiteral("Nome"));
    QCOMPARE(ds.indexName(), QString());
    QCOMPARE(ds.indexFieldNames(), QStringLiteral("Nome"));
    QCOMPARE(names(ds), QStringLiteral("abcdeÁ"));
    ds.setIndexFieldNames(QString());
    QCOMPARE(ds.indexName(), QStringLiteral("DEFAULT_ORDER"));
    QCOMPARE(names(ds), QStringLiteral("caebdÁ"));
    // An unknown field is refused before anything changes, so the arrival order stays in force.
    QCOMPARE(errorOf([&] { ds.setIndexFieldNames(QStringLiteral("NADA")); }), QStringLiteral("Field 'NADA' not found"));
    QCOMPARE(names(ds), QStringLiteral("caebdÁ"));
}

// Index definitions and the selection belong to the dataset and not to its rows, so they survive a
// close.
void TestDataSetIndexes::indexesStayAcrossCloseAndOpen()
{
    MemoryProvider provider;
    provider.setTable(QStringLiteral("p"), abPacket({{3, 1}, {1, 2}, {2, 3}}));
    ClientDataSet ds;
    ds.setProvider(&provider, QStringLiteral("p"));
    ds.addIndex(QStringLiteral("A"), QStringLiteral("A"), IndexDescending); // before the fields are known
    ds.setIndexName(QStringLiteral("A"));
    ds.open();
    QCOMPARE(column(ds, u"A"_s), (QStringList{u"3"_s, u"2"_s, u"1"_s}));
    ds.close();
    QCOMPARE(ds.indexName(), QStringLiteral("A"));
    ds.open();
    // Column B follows the rows sorted by A: A = 3, 2, 1 carries B = 1, 3, 2.
    QCOMPARE(column(ds, u"B"_s), (QStringList{u"1"_s, u"3"_s, u"2"_s}));
}

void TestDataSetIndexes::indexErrors_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    // Index names are compared without regard to case, so "preco" clashes with PRECO.
    QTest::newRow("duplicate name") << "duplicate"
                                    << "Index 'preco' already exists";
    // One unknown name in the list is enough to refuse the index, even though QTD exists.
    QTest::newRow("unknown field") << "unknownField"
                                   << "Field 'NADA' not found";
    QTest::newRow("delete unknown") << "deleteUnknown"
                                    << "Index 'X' not found";
    QTest::newRow("delete default") << "deleteDefault"
                                    << "Cannot delete the default index";
    // The field list is a lone separator, which yields no names at all.
    QTest::newRow("no fields") << "noFields"
                               << "Index 'Y' needs at least one field";
}

void TestDataSetIndexes::indexErrors()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    ClientDataSet ds;
    fill(ds);
    ds.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), IndexNone);
    // All actions are prepared but only the one named by the data row runs. The keys must match
    // the texts in indexErrors_data(), because a missing key would give an empty function.
    const QHash<QString, std::function<void()>> actions{
        {u"duplicate"_s, [&] { ds.addIndex(u"preco"_s, u"QTD"_s, IndexNone); }},
        {u"unknownField"_s, [&] { ds.addIndex(u"Z"_s, u"QTD;NADA"_s, IndexNone); }},
        {QStringLiteral("deleteUnknown"), [&] { ds.deleteIndex(QStringLiteral("X")); }},
        {QStringLiteral("deleteDefault"), [&] { ds.deleteIndex(QStringLiteral("DEFAULT_ORDER")); }},
        {u"noFields"_s, [&] { ds.addIndex(u"Y"_s, u";"_s, IndexNone); }},
    };
    QCOMPARE(errorOf(actions.value(action)), message);
    // No refused operation may leave a trace: the list still holds the default order and the one
    // index added above.
    QCOMPARE(ds.indexNames(), (QStringList{QStringLiteral("DEFAULT_ORDER"), QStringLiteral("PRECO")}));
}

QTEST_GUILESS_MAIN(TestDataSetIndexes)
#include "test_dataset_indexes.moc"
