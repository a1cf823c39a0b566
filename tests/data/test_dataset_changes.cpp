// The change log of the client dataset and applying it through a provider.
#include "DataSetFixtures.h"
#include "ErrorOf.h"

#include "data/Error.h"

#include <QScopeGuard>
#include <QTest>

using namespace cotacao;
using namespace cotacao::data;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;

namespace {

// Names the provider's table in both directions: the fixture stores the rows under it and binds
// the dataset to it, and an apply call reports it back as its provider name.
const QString kItems = QStringLiteral("dspCotacaoFornecedorProd");

// One stored row as nine values in the provider's column order, so positions matter: 0 is the
// quotation, 1 the product, 2 the quantity, 3 the price and 4 the remark. Tests reach into rows by
// these indexes, as in value(3) for the price. The manufacturer's code is built from the product
// code, 10 giving "F-10", so a row can be recognized by more than its key.
QVariantList itemRow(int codPro, double preco)
{
    return {7,
            codPro,
            1,
            preco,
            QVariant(),
            QStringLiteral("F-%1").arg(codPro),
            QStringLiteral("PRODUTO"),
            QStringLiteral("FABRICANTE"),
            QVariant()};
}

// The item dataset opened on three stored items (CODPRO 10, 20, 30) of quotation 7.
struct Items
{
    // Declared before the dataset so that it is destroyed after it: the dataset is given a plain
    // pointer to this member.
    MemoryProvider provider;
    ClientDataSet dataSet{QStringLiteral("cdsCotacao")};
    QStringList shown; // what reached the default error display

    Items()
    {
        // The first nine fields are the provider's own. The two client-only ones are cut off here,
        // since the served table must match the nine values of itemRow, while the dataset below
        // declares all eleven.
        QList<FieldDef> columns = itemFields().mid(0, 9);
        provider.setTable(kItems, MemoryProvider::packet(columns, {itemRow(10, 0), itemRow(20, 0), itemRow(30, 0)}));
        declare(dataSet, itemFields());
        dataSet.setProvider(&provider, kItems);
        dataSet.setParam(QStringLiteral("CodCotacao"), 7);
        dataSet.open();
        // The display is global and the handler captures this fixture, so the destructor has to
        // clear it. Otherwise a later message would be written into a destroyed object.
        setDefaultErrorDisplay([this](const QString &message) { shown.append(message); });
    }
    ~Items() { setDefaultErrorDisplay({}); }

    // Changes the price of one row, found by its current product code. A failed QVERIFY returns
    // from this helper only: the test is marked as failed, but the caller goes on with its next
    // line.
    void price(int codPro, double preco)
    {
        QVERIFY(dataSet.locate(QStringLiteral("CODPRO"), codPro));
        dataSet.edit();
        dataSet.setValue(QStringLiteral("PRECO"), preco);
        dataSet.post();
    }
    // Posts a new row for quotation 7 with quantity 2 and price 0. The price has to be given,
    // because posting a row with an empty PRECO raises an error.
    void insert(int codPro)
    {
        dataSet.append();
        dataSet.setValue(QStringLiteral("CODCOTACAO"), 7);
        dataSet.setValue(QStringLiteral("CODPRO"), codPro);
        dataSet.setValue(QStringLiteral("QTD"), 2);
        dataSet.setValue(QStringLiteral("PRECO"), 0);
        dataSet.post();
    }
    // The changes of the latest apply call, or an empty list when the provider was never called.
    // An apply that has nothing to send adds no call, so after one this still returns the earlier
    // batch.
    QList<Change> sent() const
    {
        return provider.applyCalls().isEmpty() ? QList<Change>() : provider.applyCalls().last().changes;
    }
};

// Turns a change into one comparable line, such as "modify CODCOTACAO=7 CODPRO=20 preco 5": the
// kind, the key columns in the map's order, then the price if the change carries one.
QString describe(const Change &change)
{
    // Indexed by the number of the change kind, so the order of these words has to follow the
    // order of the enumerators.
    static const char *kinds[] = {"insert", "modify", "delete"};
    QStringList parts{QLatin1String(kinds[int(change.kind)])};
    for (auto it = change.key.cbegin(); it != change.key.cend(); ++it)
        parts.append(QStringLiteral("%1=%2").arg(it.key(), it.value().toString()));
    // A delete is expected without a price, so the column is looked for before it is printed.
    if (change.values.contains(QStringLiteral("PRECO")))
        parts.append(QStringLiteral("preco %1").arg(change.values.value(QStringLiteral("PRECO")).toString()));
    return parts.join(QLatin1Char(' '));
}

// Keeps the order of the changes, so comparing the result checks the sending order as well as the
// content.
QStringList describeAll(const QList<Change> &changes)
{
    QStringList out;
    for (const Change &change : changes)
        out.append(describe(change));
    return out;
}

} // namespace

// Each test builds its own Items, so rows, log and recorded calls start fresh and the tests do not
// depend on each other's order. The usual course is to edit the dataset, check the size of the
// log, apply, and compare what the provider received.
class TestDataSetChanges : public QObject
{
    Q_OBJECT

private slots:
    void logMergesChangesPerRow_data();
    void logMergesChangesPerRow();
    void changeCarriesWhereAndUpdateColumnsOnly();
    void internalOnlyChangeIsNotLogged();
    void internalWriteLogsWhatBeforePostChanges();
    void loggingCanBeSwitchedOff();
    void applyWithEmptyLogDoesNotCallTheProvider();
    void applyEndsAPendingEdit();
    void appliedChangesLeaveTheLog();
    void refusedAndSkippedChangesStay();
    void reconcileErrorGoesToDefaultDisplayAndAborts();
    void reconcileAbortKeepsWhatServerDidNotApply();
    void providerFailureLeavesTheLog();
    void applyFromAfterPostReenters();
    void reentryAfterRefusalSendsWhatIsLeft();
    void changesDuringTheProviderCallAreRefused();
    void cancelUpdatesRestoresTheRows();
    void emptyDataSetDropsRowsAndLog();
};

// Rows for the test of the same name. A script is a list of steps split by semicolons, with words
// split by single spaces: "price code value", "key old new", "insert code" and "delete code".
// Steps find a row by the code it has at that moment, so after "key 20 21" the next step must say
// 21.
void TestDataSetChanges::logMergesChangesPerRow_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("one modify") << QStringLiteral("price 20 5")
                                << QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=20 preco 5")};
    // Three posts on one row make one change. It carries the last price, 6, but the stored code 20
    // as its key, since the server does not know the row as 21.
    QTest::newRow("modified twice, first old values")
        << QStringLiteral("price 20 5;key 20 21;price 21 6")
        << QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=20 preco 6")};
    QTest::newRow("insert then modify stays an insert")
        << QStringLiteral("insert 40;price 40 9") << QStringList{QStringLiteral("insert CODCOTACAO=7 CODPRO=40 preco 9")};
    // The server never saw row 40, so there is nothing to tell it.
    QTest::newRow("insert then delete disappears") << "insert 40;delete 40" << QStringList{};
    // The row is 31 on the client when it is removed, yet the delete must name 30, the key the
    // server still holds.
    QTest::newRow("delete sends the old key")
        << QStringLiteral("key 30 31;delete 31") << QStringList{QStringLiteral("delete CODCOTACAO=7 CODPRO=30")};
    // Row 30 is priced first and again last. It keeps its first place in the log and takes the
    // later price, 3.
    QTest::newRow("changes keep the order of first change")
        << QStringLiteral("price 30 1;insert 50;price 10 2;price 30 3")
        << QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=30 preco 3"),
                       QStringLiteral("insert CODCOTACAO=7 CODPRO=50 preco 0"),
                       QStringLiteral("modify CODCOTACAO=7 CODPRO=10 preco 2")};
    // Row 10 becomes 11, a new row takes code 10, then the old row is removed. Its delete takes
    // the place of its first change, ahead of the insert. In the other order the insert would
    // arrive while the server still held the old row 10, and a delete by that key could not tell
    // the two apart.
    QTest::newRow("a deleted row keeps its place before a new row with its key")
        << "key 10 11;insert 10;delete 11"
        << QStringList{QStringLiteral("delete CODCOTACAO=7 CODPRO=10"),
                       QStringLiteral("insert CODCOTACAO=7 CODPRO=10 preco 0")};
}

void TestDataSetChanges::logMergesChangesPerRow()
{
    QFETCH(QString, script);
    QFETCH(QStringList, changes);
    Items items;
    for (const QString &step : script.split(QLatin1Char(';'))) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QStringLiteral("price")) {
            items.price(w[1].toInt(), w[2].toDouble());
        } else if (w[0] == QStringLiteral("key")) {
            QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), w[1].toInt()));
            // No edit() is needed first: setting a value while browsing puts the dataset into edit
            // state.
            items.dataSet.setValue(QStringLiteral("CODPRO"), w[2].toInt());
            items.dataSet.post();
        } else if (w[0] == QStringLiteral("insert")) {
            items.insert(w[1].toInt());
        } else if (w[0] == QStringLiteral("delete")) {
            QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), w[1].toInt()));
            items.dataSet.remove();
        }
    }
    // Counts merged changes, not posts: the script with four steps on rows 30, 50 and 10 leaves
    // three.
    QCOMPARE(items.dataSet.changeCount(), changes.size());
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    // For the script that cancels itself out, the provider is not called and sent() gives the
    // empty list expected.
    QCOMPARE(describeAll(items.sent()), changes);
    QCOMPARE(items.dataSet.changeCount(), 0);
}

void TestDataSetChanges::changeCarriesWhereAndUpdateColumnsOnly()
{
    Items items;
    items.dataSet.first();
    items.dataSet.edit();
    items.dataSet.setValue(QStringLiteral("OBSERVACAO"), QStringLiteral("ENTREGA EM 5 DIAS"));
    items.dataSet.setValue(QStringLiteral("Colocacao"), QStringLiteral("1º"));
    // This field and Colocacao are declared without provider flags, which is why neither shows up
    // in the values compared below.
    items.dataSet.setValue(QStringLiteral("CodPedCompra"), 99);
    items.dataSet.post();
    items.dataSet.applyUpdates(0);
    QCOMPARE(items.sent().size(), 1);
    const Change change = items.sent().first();
    QCOMPARE(change.kind, Change::Kind::Modify);
    QCOMPARE(change.key.keys(), (QStringList{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO")}));
    // Only the remark was changed among the data fields, but the other update columns travel with
    // it. The expected names are in alphabetical order, as the map returns its keys, not in column
    // order.
    QCOMPARE(change.values.keys(), (QStringList{u"CODCOTACAO"_s, u"CODPRO"_s, u"OBSERVACAO"_s, u"PRECO"_s, u"QTD"_s}));
    QCOMPARE(change.values.value(QStringLiteral("OBSERVACAO")).toString(), QStringLiteral("ENTREGA EM 5 DIAS"));
    QCOMPARE(items.provider.applyCalls().first().providerName, kItems);
    // The parameter set before opening goes along with the apply call too.
    QCOMPARE(items.provider.applyCalls().first().params.value(QStringLiteral("CodCotacao")).toInt(), 7);
    // The server's copy took the remark.
    QCOMPARE(items.provider.table(kItems).rows.first().value(4).toString(), QStringLiteral("ENTREGA EM 5 DIAS"));
}

void TestDataSetChanges::internalOnlyChangeIsNotLogged()
{
    Items items;
    items.dataSet.disableControls();
    items.dataSet.first();
    while (!items.dataSet.eof()) {
        items.dataSet.edit();
        items.dataSet.setValue(QStringLiteral("CodPedCompra"), 1234);
        items.dataSet.setValue(QStringLiteral("Colocacao"), QStringLiteral("2º"));
        items.dataSet.post();
        items.dataSet.next();
    }
    items.dataSet.enableControls();
    // Three rows were posted, but only client-only fields differ, so none of them entered the log.
    QCOMPARE(items.dataSet.changeCount(), 0);
    items.dataSet.first();
    QCOMPARE(items.dataSet.value(QStringLiteral("CodPedCompra")).toInt(), 1234);
    // Posting a data value unchanged is not a change either.
    items.dataSet.edit();
    // The stored price is already 0. What counts is whether the value differs at post, not whether
    // it was set.
    items.dataSet.setValue(QStringLiteral("PRECO"), 0.0);
    items.dataSet.post();
    QCOMPARE(items.dataSet.changeCount(), 0);
}

// The purchase-order code written on every stored item: only the item whose empty price the
// before-post handler fills is sent, with its price; every item keeps the code.
void TestDataSetChanges::internalWriteLogsWhatBeforePostChanges()
{
    Items items;
    QVariantList unpriced = itemRow(20, 0);
    // Index 3 is the price, so row 20 is now stored without one.
    unpriced[3] = QVariant();
    QList<QVariantList> rows = items.provider.table(kItems).rows;
    rows[1] = unpriced;
    items.provider.setTable(kItems, MemoryProvider::packet(itemFields().mid(0, 9), rows));
    // The dataset still holds the rows it was opened with; it has to be closed and opened again to
    // fetch the replaced table.
    items.dataSet.close();
    items.dataSet.open();
    const auto writeCode = [&items] {
        items.dataSet.disableControls();
        // The post can throw in the middle of the walk. The guard enables the controls again on
        // that way out as well, so the disable and enable calls stay paired.
        const auto enable = qScopeGuard([&items] { items.dataSet.enableControls(); });
        for (items.dataSet.first(); !items.dataSet.eof(); items.dataSet.next()) {
            items.dataSet.edit();
            items.dataSet.setValue(QStringLiteral("CodPedCompra"), 99);
            items.dataSet.post();
        }
    };
    // Row 10 is posted, then row 20 fails on its empty price and ends the walk.
    QCOMPARE(errorOf([&] { writeCode(); }), QStringLiteral("Field 'PRECO' must have a value"));
    // The failed post leaves row 20 in edit, so that edit is dropped before the second walk. Row
    // 10 got only the client-only code, hence the empty log.
    items.dataSet.cancel();
    QCOMPARE(items.dataSet.changeCount(), 0);

    // The handler runs before the check for required values and before the row is compared for the
    // log. The price it fills in therefore lets the post succeed and also counts as a data change.
    items.dataSet.beforePost = [](ClientDataSet &dataSet) {
        if (dataSet.isNull(QStringLiteral("PRECO")))
            dataSet.setValue(QStringLiteral("PRECO"), 0.0);
    };
    writeCode();
    // Rows 10 and 30 already had a price, so the handler leaves them alone and only row 20 is
    // logged.
    QCOMPARE(items.dataSet.changeCount(), 1);
    for (items.dataSet.first(); !items.dataSet.eof(); items.dataSet.next())
        QCOMPARE(items.dataSet.value(QStringLiteral("CodPedCompra")).toInt(), 99);
    items.dataSet.applyUpdates(0);
    QCOMPARE(describeAll(items.sent()), QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=20 preco 0")});
    // The quantity was not touched, yet the change carries its stored value.
    QCOMPARE(items.sent().first().values.value(QStringLiteral("QTD")), QVariant(1));
}

void TestDataSetChanges::loggingCanBeSwitchedOff()
{
    Items items;
    items.dataSet.setLogChanges(false);
    QVERIFY(!items.dataSet.logChanges());
    items.price(10, 3);
    items.insert(60);
    items.dataSet.first();
    items.dataSet.remove();
    QCOMPARE(items.dataSet.changeCount(), 0);
    // Three stored rows, one inserted and one removed. The rows really change while the log stays
    // empty.
    QCOMPARE(items.dataSet.recordCount(), 3);
    items.dataSet.setLogChanges(true);
    items.price(20, 4);
    // Switching the log on again does not pick up the earlier changes; only the new price of row
    // 20 is in it.
    QCOMPARE(items.dataSet.changeCount(), 1);
}

// A return of 0 means no errors both when changes were accepted and when there was nothing to
// send, so the list of apply calls is what tells the two cases apart.
void TestDataSetChanges::applyWithEmptyLogDoesNotCallTheProvider()
{
    Items items;
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    items.dataSet.first();
    items.dataSet.edit(); // unchanged edit: cancelled by the apply
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(items.dataSet.state(), DataSetState::Browse);
    QVERIFY(items.provider.applyCalls().isEmpty());
}

// Applying posts an open edit before it looks at the log. Without that step the price 12.5 would
// stay in the edit buffer and nothing would be sent.
void TestDataSetChanges::applyEndsAPendingEdit()
{
    Items items;
    items.dataSet.first();
    items.dataSet.setValue(QStringLiteral("PRECO"), 12.5);
    QCOMPARE(items.dataSet.state(), DataSetState::Edit);
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(items.dataSet.state(), DataSetState::Browse);
    QCOMPARE(describeAll(items.sent()), QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=10 preco 12.5")});
}

void TestDataSetChanges::appliedChangesLeaveTheLog()
{
    Items items;
    items.insert(40);
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(items.dataSet.changeCount(), 0);
    // The applied insert is an ordinary row now: a change to it is a modify of the applied values.
    items.price(40, 8);
    items.dataSet.applyUpdates(0);
    // A second insert here would mean the dataset had not taken the applied values as the row's
    // stored state.
    QCOMPARE(describeAll(items.sent()), QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=40 preco 8")});
    // Three stored rows plus the insert. The modify changed the fourth row in place and did not
    // add a fifth.
    QCOMPARE(items.provider.table(kItems).rows.size(), 4);
    QCOMPARE(items.provider.table(kItems).rows.last().value(3).toDouble(), 8.0);
}

// With a limit of 0 errors the server stops at the first refusal: 10 is applied, 20 refused and 30
// never tried. All three are sent in one call, and the result counts the refused one only.
void TestDataSetChanges::refusedAndSkippedChangesStay()
{
    Items items;
    // An empty text accepts the change; anything else refuses it and becomes the error message.
    items.provider.setRefusal([](const QString &, const Change &change) {
        return change.key.value(QStringLiteral("CODPRO")).toInt() == 20 ? QStringLiteral("Preço fora da faixa") : QString();
    });
    QList<ReconcileError> errors;
    items.dataSet.onReconcileError = [&errors](ClientDataSet &, const ReconcileError &e) { errors.append(e); };
    items.price(10, 1);
    items.price(20, 2);
    items.price(30, 3);
    QCOMPARE(items.dataSet.applyUpdates(0), 1);
    QCOMPARE(items.provider.applyCalls().size(), 1);
    QCOMPARE(items.provider.applyCalls().first().changes.size(), 3);
    QCOMPARE(items.provider.applyCalls().first().maxErrors, 0);
    // The handler hears of the refused row 20 but not of the skipped row 30, which simply waits in
    // the log.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().message, QStringLiteral("Preço fora da faixa"));
    QCOMPARE(errors.first().kind, Change::Kind::Modify);
    QCOMPARE(items.dataSet.changeCount(), 2); // refused 20 and skipped 30
    items.provider.setRefusal({});
    // With the refusal lifted, the two left over go out in their former order, and row 10 is not
    // sent again.
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(describeAll(items.sent()), (QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=20 preco 2"),
                                                     QStringLiteral("modify CODCOTACAO=7 CODPRO=30 preco 3")}));
    QCOMPARE(items.dataSet.changeCount(), 0);
}

// An error thrown by the reconcile handler does not leave applyUpdates. Its message goes to the
// default display, the count of errors is still returned and the refused change stays in the log.
void TestDataSetChanges::reconcileErrorGoesToDefaultDisplayAndAborts()
{
    Items items;
    items.provider.setRefusal([](const QString &, const Change &) { return QStringLiteral("Cotação encerrada"); });
    int calls = 0;
    items.dataSet.onReconcileError = [&calls](ClientDataSet &, const ReconcileError &e) {
        ++calls;
        throw Error(e.message);
    };
    items.price(10, 1);
    QCOMPARE(items.dataSet.applyUpdates(0), 1);
    QCOMPARE(calls, 1);
    QCOMPARE(items.shown, QStringList{QStringLiteral("Cotação encerrada")});
    QCOMPARE(items.dataSet.changeCount(), 1);
}

void TestDataSetChanges::reconcileAbortKeepsWhatServerDidNotApply()
{
    // With no error limit the server goes on: what it applied leaves the log even when the
    // reconcile stops at the first refusal; the refused ones stay.
    Items items;
    // Accepts row 30 only, the last one sent, so that an applied change comes after the refusals.
    items.provider.setRefusal([](const QString &, const Change &change) {
        return change.key.value(QStringLiteral("CODPRO")).toInt() == 30 ? QString() : QStringLiteral("recusado");
    });
    int calls = 0;
    items.dataSet.onReconcileError = [&calls](ClientDataSet &, const ReconcileError &e) {
        ++calls;
        throw Error(e.message);
    };
    items.price(10, 1);
    items.price(20, 2);
    items.price(30, 3);
    // Here -1 means no limit: 10 and 20 are refused and 30 is applied. The handler throws on 10,
    // so it is called once and one message is shown, but the result still counts both refusals.
    QCOMPARE(items.dataSet.applyUpdates(-1), 2);
    QCOMPARE(calls, 1);
    QCOMPARE(items.shown.size(), 1);
    QCOMPARE(items.dataSet.changeCount(), 2);
    items.provider.setRefusal({});
    items.dataSet.applyUpdates(0);
    QCOMPARE(describeAll(items.sent()), (QStringList{QStringLiteral("modify CODCOTACAO=7 CODPRO=10 preco 1"),
                                                     QStringLiteral("modify CODCOTACAO=7 CODPRO=20 preco 2")}));
}

// When the call itself fails, the error does reach the caller, unlike one thrown by a reconcile
// handler. Nothing is known to be applied, so both changes stay and can be sent again.
void TestDataSetChanges::providerFailureLeavesTheLog()
{
    Items items;
    items.price(10, 1);
    items.insert(44);
    // Affects one call only; the second apply below goes through without any reset.
    items.provider.failNextCall(QStringLiteral("Conexão perdida"));
    QString message;
    try {
        items.dataSet.applyUpdates(0);
    } catch (const Error &error) {
        message = error.message();
    }
    QCOMPARE(message, QStringLiteral("Conexão perdida"));
    QCOMPARE(items.dataSet.changeCount(), 2);
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(items.sent().size(), 2);
    QCOMPARE(items.dataSet.changeCount(), 0);
}

void TestDataSetChanges::applyFromAfterPostReenters()
{
    Items items;
    int applied = 0;
    items.dataSet.afterPost = [&applied](ClientDataSet &ds) {
        // Avoids a nested apply when the post left nothing to send, so the counter shows just the
        // applies that had work.
        if (ds.changeCount() > 0) {
            ds.applyUpdates(0);
            ++applied;
        }
    };
    items.dataSet.first();
    items.dataSet.setValue(QStringLiteral("PRECO"), 3.0);
    // The apply posts first; the after-post apply sends the row; the outer one finds nothing left.
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QCOMPARE(applied, 1);
    // A second call would mean the outer apply had sent a list of changes gathered before the
    // post.
    QCOMPARE(items.provider.applyCalls().size(), 1);
    QCOMPARE(items.dataSet.changeCount(), 0);
}

// Like the test above, but the nested apply is refused. Its error is shown and not thrown, so the
// post completes and the outer apply finds the change still in the log and sends it again. That
// makes two calls and two messages, while the outer result counts its own refusal only.
void TestDataSetChanges::reentryAfterRefusalSendsWhatIsLeft()
{
    Items items;
    items.provider.setRefusal([](const QString &, const Change &) { return QStringLiteral("não"); });
    items.dataSet.onReconcileError = [](ClientDataSet &, const ReconcileError &e) { throw Error(e.message); };
    items.dataSet.afterPost = [](ClientDataSet &ds) {
        if (ds.changeCount() > 0)
            ds.applyUpdates(0);
    };
    items.dataSet.first();
    items.dataSet.setValue(QStringLiteral("PRECO"), 3.0);
    QCOMPARE(items.dataSet.applyUpdates(0), 1);
    QCOMPARE(items.provider.applyCalls().size(), 2);
    QCOMPARE(items.shown.size(), 2);
    QCOMPARE(items.dataSet.changeCount(), 1);
}

void TestDataSetChanges::changesDuringTheProviderCallAreRefused()
{
    Items items;
    items.price(10, 1);
    QString during;
    // Runs inside the provider call, on a different row from the one being sent. The error is
    // caught here and kept as text, so it does not pass through the provider and is checked once
    // the apply has returned.
    items.provider.duringApply = [&items, &during] {
        try {
            items.dataSet.last();
            items.dataSet.setValue(QStringLiteral("PRECO"), 9.0);
            items.dataSet.post();
        } catch (const Error &error) {
            during = error.message();
        }
    };
    items.dataSet.applyUpdates(0);
    QCOMPARE(during, QStringLiteral("Cannot change the dataset while its changes are being applied"));
    // The refused attempt does not disturb the apply under way: the price of row 10 was sent and
    // has left the log.
    QCOMPARE(items.dataSet.changeCount(), 0);
    // Ends any edit the attempt may have left open, so the value read next is the row's own and
    // not a pending 9.
    items.dataSet.cancel();
    QCOMPARE(items.dataSet.value(QStringLiteral("PRECO")).toDouble(), 0.0);
}

// Undoes one change of each sort together: a new price on 20, an inserted 15, a removed 10 and 30
// renumbered to 31.
void TestDataSetChanges::cancelUpdatesRestoresTheRows()
{
    Items items;
    items.price(20, 5);
    items.insert(15);
    QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), 10));
    items.dataSet.remove();
    QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), 30));
    items.dataSet.setValue(QStringLiteral("CODPRO"), 31);
    items.dataSet.post();
    items.dataSet.cancelUpdates();
    QCOMPARE(items.dataSet.changeCount(), 0);
    // The order matters too: the removed row is back in front, and the inserted one is gone.
    QCOMPARE(column(items.dataSet, u"CODPRO"_s), (QStringList{u"10"_s, u"20"_s, u"30"_s}));
    QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), 20));
    QCOMPARE(items.dataSet.value(QStringLiteral("PRECO")).toDouble(), 0.0);
    QVERIFY(items.dataSet.locate(QStringLiteral("CODPRO"), 10));
    // The removed row returns with its other columns, not just its key.
    QCOMPARE(items.dataSet.value(QStringLiteral("CODPROFABR")).toString(), QStringLiteral("F-10"));
}

// Emptying the dataset is local: the rows go without being logged as deletes, so a following apply
// sends nothing and the provider's table keeps its rows.
void TestDataSetChanges::emptyDataSetDropsRowsAndLog()
{
    Items items;
    items.price(20, 5);
    items.dataSet.emptyDataSet();
    QVERIFY(items.dataSet.isEmpty());
    QCOMPARE(items.dataSet.changeCount(), 0);
    QCOMPARE(items.dataSet.applyUpdates(0), 0);
    QVERIFY(items.provider.applyCalls().isEmpty());
    // The dataset remains open with its fields, and logging goes on as before.
    items.insert(70);
    QCOMPARE(items.dataSet.recordCount(), 1);
    QCOMPARE(items.dataSet.changeCount(), 1);
}

// Runs the tests with a core application only, so no display is needed. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDataSetChanges)
#include "test_dataset_changes.moc"
