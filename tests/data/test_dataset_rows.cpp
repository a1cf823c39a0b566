// The row state machine of the client dataset: states, navigation, values, events and errors.
#include "DataSetFixtures.h"
#include "ErrorOf.h"

#include "data/Error.h"

#include <QLocale>
#include <QTest>

using namespace cotacao;
using namespace cotacao::data;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;

namespace {

// A local dataset of (A, B) rows, B = 10 * A, posted in the given order.
void fillAb(ClientDataSet &dataSet, const QList<int> &values)
{
    // Declaration comes first, as fields cannot be added once the dataset is open.
    dataSet.addField(fieldDef(QStringLiteral("A"), FieldType::Integer));
    dataSet.addField(fieldDef(QStringLiteral("B"), FieldType::Integer));
    dataSet.createDataSet();
    // The last value's row stays current afterwards, so tests that need another starting row move
    // there themselves.
    for (const int a : values) {
        dataSet.append();
        dataSet.setValue(QStringLiteral("A"), a);
        dataSet.setValue(QStringLiteral("B"), a * 10);
        dataSet.post();
    }
}

} // namespace

// Each slot starts from a fresh dataset, either filled locally through fillAb() or declared with
// itemFields(). Slots ending in _data supply the rows for the slot of the same name.
class TestDataSetRows : public QObject
{
    Q_OBJECT

private slots:
    void emptyDataSetHasNoCurrentRow();
    void appendPostAndCancel();
    void misuseRaisesClearErrors_data();
    void misuseRaisesClearErrors();
    void walkingTheRows();
    void moveToAndLastAndPrior();
    void afterScrollRunsForEveryScroll_data();
    void afterScrollRunsForEveryScroll();
    void setValueInBrowseStartsAnEdit();
    void leavingAnEditedRowPostsIt();
    void requiredFieldsAreCheckedAfterBeforePost();
    void beforePostMayFillRequiredField();
    void textIsReducedToTheCodePageAndCut_data();
    void textIsReducedToTheCodePageAndCut();
    void numbersAreConverted_data();
    void numbersAreConverted();
    void displayTextUsesFormatAndLocale();
    void nullTextShowsForNullOnly();
    void removeKeepsAPositionInTheView();
    void cancelOfAppendReturnsToTheFormerRow();
    void locateFindsTheFirstMatchInTheView();
    void openMapsProviderColumnsByName();
    void openWithoutDeclaredFieldsTakesThePacketFields();
    void calculatedFieldsAreComputedOnOpenAndPost();
    void frozenControlsSilenceViewsAndAfterScroll();
    void viewsSeeTheInsertedRowAfterTheLast();
    void handlersCanBeClearedAndSetAgain();
    void rewrittenTextsKeepTheirValues();
    void fieldsAreReachedByIndexAsByName();
    void textsOfAnyLengthKeepTheirCharacters();
    void anEditShowsTheRowUntilAValueIsSet();
};

// An empty dataset is at its start and its end at once, and has record number 0. Reading a field
// then gives null and no error, unlike remove(), which raises one.
void TestDataSetRows::emptyDataSetHasNoCurrentRow()
{
    ClientDataSet items;
    declare(items, itemFields());
    QVERIFY(!items.isActive());
    items.createDataSet();
    QVERIFY(items.isActive());
    QVERIFY(items.isEmpty());
    QVERIFY(items.eof());
    QVERIFY(items.bof());
    QCOMPARE(items.recNo(), 0);
    QCOMPARE(items.recordCount(), 0);
    QVERIFY(items.isNull(QStringLiteral("PRECO")));
    QCOMPARE(items.state(), DataSetState::Browse);
}

void TestDataSetRows::appendPostAndCancel()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2});
    QCOMPARE(ds.recordCount(), 2);
    QCOMPARE(ds.recNo(), 2); // the posted row stays current
    // Field names are found without regard to case.
    QCOMPARE(ds.value(QStringLiteral("a")).toInt(), 2);

    ds.append();
    QCOMPARE(ds.state(), DataSetState::Insert);
    QCOMPARE(ds.recordCount(), 2); // the new row is not counted before it is posted
    QVERIFY(ds.isNull(QStringLiteral("A")));
    ds.setValue(QStringLiteral("A"), 3);
    // Cancelling an insert drops the whole row, including the value already set.
    ds.cancel();
    QCOMPARE(ds.state(), DataSetState::Browse);
    QCOMPARE(ds.recordCount(), 2);
    QCOMPARE(column(ds, u"A"_s), (QStringList{u"1"_s, u"2"_s}));

    ds.first();
    ds.edit();
    // During an edit the new value is read back from the row, but it stays provisional: the cancel
    // below brings 1 back.
    ds.setValue(QStringLiteral("A"), 7);
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 7);
    ds.cancel();
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 1);
}

// The first column is a key into the action table of misuseRaisesClearErrors(), the second the
// exact message.
void TestDataSetRows::misuseRaisesClearErrors_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("post while browsing") << "post"
                                         << "Dataset not in edit or insert mode";
    QTest::newRow("unknown field") << "value"
                                   << "Field 'NADA' not found";
    QTest::newRow("delete on empty") << "remove"
                                     << "Cannot perform this operation on an empty dataset";
    QTest::newRow("append on closed") << "appendClosed"
                                      << "Cannot perform this operation on a closed dataset";
    QTest::newRow("next on closed") << "nextClosed"
                                    << "Cannot perform this operation on a closed dataset";
    QTest::newRow("open without provider") << "openLocal"
                                           << "Missing data provider or data packet";
    QTest::newRow("text into integer") << "badInteger"
                                       << "'doze' is not a valid integer value for field 'QTD'";
    QTest::newRow("text into float") << "badFloat"
                                     << "'x1' is not a valid floating point value for field 'PRECO'";
    // The value is refused and not wrapped round: 3000000000 lies above the largest 32-bit
    // integer, 2147483647.
    QTest::newRow("integer out of range") << "bigInteger"
                                          << "3000000000 is not a valid value for field 'QTD'. The allowed range is "
                                             "-2147483648 to 2147483647";
    QTest::newRow("field added while open") << "addFieldOpen"
                                            << "Cannot perform this operation on an open dataset";
    // The message quotes the name as newly given, although it clashes with a field spelled in
    // capitals.
    QTest::newRow("duplicate field") << "duplicateField"
                                     << "Duplicate field name 'codpro'";
    // The action sets "obs", but the message uses the spelling from the declaration.
    QTest::newRow("calculated field set") << "setCalculated"
                                          << "Field 'Obs' cannot be modified";
}

void TestDataSetRows::misuseRaisesClearErrors()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    ClientDataSet items;
    declare(items, itemFields());
    items.addField(fieldDef(QStringLiteral("Obs"), FieldType::Text, 200, false, FieldKind::Calculated));
    // These actions need a closed dataset. The duplicate field is among them because an open
    // dataset would already refuse addField() with a different message.
    if (!action.endsWith(QLatin1String("Closed")) && action != QLatin1String("openLocal")
        && action != QLatin1String("duplicateField"))
        items.createDataSet();
    // The lambdas work on the dataset above by reference, and only the chosen one is run.
    const QHash<QString, std::function<void()>> actions{
        {QStringLiteral("post"), [&] { items.post(); }},
        {QStringLiteral("value"), [&] { items.value(QStringLiteral("NADA")); }},
        {QStringLiteral("remove"), [&] { items.remove(); }},
        {QStringLiteral("appendClosed"), [&] { items.append(); }},
        {QStringLiteral("nextClosed"), [&] { items.next(); }},
        {QStringLiteral("openLocal"), [&] { items.open(); }},
        {u"badInteger"_s,
         [&] {
        // A row must exist first, or setting a value would not get as far as the conversion that
        // is being tested.
        items.append();
        items.setValue(u"QTD"_s, u"doze"_s);
         }},
        {u"badFloat"_s,
         [&] {
        items.append();
        items.setValue(u"PRECO"_s, u"x1"_s);
         }},
        {QStringLiteral("bigInteger"),
         [&] {
        items.append();
        items.setValue(QStringLiteral("QTD"), qint64(3000000000LL));
         }},
        {QStringLiteral("addFieldOpen"), [&] { items.addField(fieldDef(QStringLiteral("X"), FieldType::Integer)); }},
        {QStringLiteral("duplicateField"), [&] { items.addField(fieldDef(QStringLiteral("codpro"), FieldType::Integer)); }},
        {u"setCalculated"_s,
         [&] {
        items.append();
        items.setValue(u"obs"_s, u"x"_s);
         }},
        };
    QCOMPARE(errorOf(actions.value(action)), message);
}

// Shows the usual loop: go to the first row, then call next() until eof().
void TestDataSetRows::walkingTheRows()
{
    ClientDataSet ds;
    fillAb(ds, {5, 6, 7});
    ds.first();
    QVERIFY(ds.bof());
    QVERIFY(!ds.eof());
    QStringList seen;
    QList<int> recNos;
    // On the last row next() only raises eof() and leaves the position alone. That is why the
    // third row is visited once and recNo() still says 3 after the loop.
    while (!ds.eof()) {
        seen.append(ds.asString(QStringLiteral("A")));
        recNos.append(ds.recNo());
        ds.next();
    }
    QCOMPARE(seen, (QStringList{u"5"_s, u"6"_s, u"7"_s}));
    QCOMPARE(recNos, (QList<int>{1, 2, 3}));
    QCOMPARE(ds.recNo(), 3); // next at the end does not move
    QVERIFY(!ds.bof());
}

void TestDataSetRows::moveToAndLastAndPrior()
{
    ClientDataSet ds;
    fillAb(ds, {5, 6, 7, 8});
    // last() sets eof() at once, so a loop testing eof() right after it would not run at all;
    // prior() clears the mark again.
    ds.last();
    QVERIFY(ds.eof());
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 8);
    ds.prior();
    QCOMPARE(ds.recNo(), 3);
    QVERIFY(!ds.eof());
    ds.moveTo(2);
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 6);
    ds.moveTo(1);
    // On the first row prior() cannot move, so it only marks the beginning.
    ds.prior();
    QVERIFY(ds.bof());
    QCOMPARE(ds.recNo(), 1);
    // A position beyond the end is brought back to the last row, here from 99 to 4.
    ds.moveTo(99);
    QCOMPARE(ds.recNo(), 4);
}

// Gives the number of afterScroll calls for each action, starting from the first of three rows.
void TestDataSetRows::afterScrollRunsForEveryScroll_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("scrolls");
    QTest::newRow("next") << "next" << 1;
    QTest::newRow("next at the end") << "nextAtEnd" << 0;
    QTest::newRow("prior at the start") << "priorAtStart" << 0;
    // first() reports a scroll even when the row does not change, whereas moveTo() to the current
    // row reports none.
    QTest::newRow("first on the first row") << "first" << 1;
    QTest::newRow("last") << "last" << 1;
    QTest::newRow("append") << "append" << 1;
    // One call is for moving onto the new row and one for returning to the former row.
    QTest::newRow("cancel of an append") << "cancelAppend" << 2;
    // The single call belongs to the append; the post keeps the row current and adds none.
    QTest::newRow("post of an append") << "postAppend" << 1;
    QTest::newRow("delete") << "remove" << 1;
    QTest::newRow("edit and post") << "editPost" << 0;
    QTest::newRow("locate found") << "locate" << 1;
    QTest::newRow("locate not found") << "locateMissing" << 0;
    QTest::newRow("moveTo the same row") << "moveToSame" << 0;
}

void TestDataSetRows::afterScrollRunsForEveryScroll()
{
    QFETCH(QString, action);
    QFETCH(int, scrolls);
    ClientDataSet ds;
    fillAb(ds, {1, 2, 3});
    ds.first();
    int count = 0;
    // Attached after fillAb() and first(), so their scrolls are not in the count.
    ds.afterScroll = [&count](ClientDataSet &) { ++count; };
    if (action == QStringLiteral("next")) {
        ds.next();
    } else if (action == QStringLiteral("nextAtEnd")) {
        ds.last();
        // The move to the end has already been counted; only the next() after it is of interest.
        count = 0;
        ds.next();
    } else if (action == QStringLiteral("priorAtStart")) {
        ds.prior();
    } else if (action == QStringLiteral("first")) {
        ds.first();
    } else if (action == QStringLiteral("last")) {
        ds.last();
    } else if (action == QStringLiteral("append")) {
        ds.append();
    } else if (action == QStringLiteral("cancelAppend")) {
        ds.append();
        ds.cancel();
    } else if (action == QStringLiteral("postAppend")) {
        ds.append();
        ds.setValue(QStringLiteral("A"), 4);
        ds.post();
    } else if (action == QStringLiteral("remove")) {
        ds.remove();
    } else if (action == QStringLiteral("editPost")) {
        ds.edit();
        ds.setValue(QStringLiteral("B"), 99);
        ds.post();
    } else if (action == QStringLiteral("locate")) {
        QVERIFY(ds.locate(QStringLiteral("A"), 3));
    } else if (action == QStringLiteral("locateMissing")) {
        QVERIFY(!ds.locate(QStringLiteral("A"), 42));
    } else if (action == QStringLiteral("moveToSame")) {
        ds.moveTo(1);
    }
    // Also catches an unknown action name whenever the expected count is not zero, since no branch
    // would have run.
    QCOMPARE(count, scrolls);
}

// No edit() call is needed: the first value set while browsing switches the dataset to edit state.
void TestDataSetRows::setValueInBrowseStartsAnEdit()
{
    ClientDataSet ds;
    fillAb(ds, {1});
    QVERIFY(!ds.isModified());
    ds.setValue(QStringLiteral("B"), 5);
    QCOMPARE(ds.state(), DataSetState::Edit);
    QVERIFY(ds.isModified());
    ds.post();
    QCOMPARE(ds.value(QStringLiteral("B")).toInt(), 5);
}

// Moving away from a row with changed values posts it first, so changes are not lost by
// navigation.
void TestDataSetRows::leavingAnEditedRowPostsIt()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2});
    ds.first();
    int posts = 0;
    ds.afterPost = [&posts](ClientDataSet &) { ++posts; };
    ds.setValue(QStringLiteral("B"), 77);
    // The move triggers the post, which is why afterPost has run once and the state is back to
    // browsing.
    ds.next();
    QCOMPARE(posts, 1);
    QCOMPARE(ds.state(), DataSetState::Browse);
    ds.first();
    QCOMPARE(ds.value(QStringLiteral("B")).toInt(), 77);
    // An edit without changes is cancelled, not posted.
    ds.edit();
    ds.next();
    QCOMPARE(posts, 1);
}

// The order matters: beforePost runs before the required fields are checked, so it still gets the
// chance to supply them.
void TestDataSetRows::requiredFieldsAreCheckedAfterBeforePost()
{
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    QStringList order;
    items.beforePost = [&order](ClientDataSet &) { order.append(QStringLiteral("beforePost")); };
    items.append();
    items.setValue(QStringLiteral("CODCOTACAO"), 1);
    items.setValue(QStringLiteral("QTD"), 1);
    items.setValue(QStringLiteral("PRECO"), 1.5);
    // CODPRO is the one required value left out, and the message names it.
    QCOMPARE(errorOf([&] { items.post(); }), QStringLiteral("Field 'CODPRO' must have a value"));
    QCOMPARE(order, QStringList{QStringLiteral("beforePost")});
    // A failed post keeps the insert open with the values entered so far, so only the missing one
    // has to be set before posting again.
    QCOMPARE(items.state(), DataSetState::Insert);
    QCOMPARE(items.recordCount(), 0);
    items.setValue(QStringLiteral("CODPRO"), 9);
    items.post();
    QCOMPARE(items.recordCount(), 1);
}

void TestDataSetRows::beforePostMayFillRequiredField()
{
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    // Runs inside post() and writes to the row being posted, which the check for required values
    // then finds complete.
    items.beforePost = [](ClientDataSet &ds) {
        if (ds.isNull(QStringLiteral("PRECO")))
            ds.setValue(QStringLiteral("PRECO"), 0);
    };
    items.append();
    items.setValue(QStringLiteral("CODCOTACAO"), 1);
    items.setValue(QStringLiteral("CODPRO"), 2);
    items.setValue(QStringLiteral("QTD"), 3);
    items.post();
    // The handler sets an integer 0, and the float field stores it as 0.0. Zero counts as a value,
    // so the required check is satisfied.
    QCOMPARE(items.value(QStringLiteral("PRECO")), QVariant(0.0));
}

// An invalid variant in the last column means the field is expected to be null.
void TestDataSetRows::textIsReducedToTheCodePageAndCut_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("accents kept") << "OBSERVACAO" << QStringLiteral("AÇÃO É ÚTIL")
                                  << QVariant(QStringLiteral("AÇÃO É ÚTIL"));
    QTest::newRow("euro and quotes kept") << "OBSERVACAO" << QStringLiteral("€ “x” – ‰")
                                          << QVariant(QStringLiteral("€ “x” – ‰"));
    // A character that the code page lacks becomes one question mark; the rest of the text is
    // kept.
    QTest::newRow("outside the code page")
        << "OBSERVACAO" << QStringLiteral("漢字 ok") << QVariant(QStringLiteral("?? ok"));
    // An emoji takes two UTF-16 units in a QString but must give one mark, so conversion has to
    // work by character.
    QTest::newRow("one mark per emoji") << "OBSERVACAO" << QStringLiteral("a😀b") << QVariant(QStringLiteral("a?b"));
    QTest::newRow("placement fits") << "Colocacao" << QStringLiteral("12º") << QVariant(QStringLiteral("12º"));
    // The field holds three characters, so "12º" fits while "121º" loses its last one.
    QTest::newRow("placement cut") << "Colocacao" << QStringLiteral("121º") << QVariant(QStringLiteral("121"));
    // Four emoji become four marks and are then cut to three. Cutting first would split a
    // surrogate pair, as three UTF-16 units are one and a half emoji.
    QTest::newRow("cut after conversion") << "Colocacao" << QStringLiteral("😀😀😀😀") << QVariant(QStringLiteral("???"));
    // Empty text is not stored as a value of its own but as null.
    QTest::newRow("empty is null") << "OBSERVACAO" << QString() << QVariant();
    QTest::newRow("controls and Latin-1 kept")
        << "OBSERVACAO" << QStringLiteral("\t\u0001 \u00A0ÿ") << QVariant(QStringLiteral("\t\u0001 \u00A0ÿ"));
    // U+0080 has no counterpart in the code page and is replaced, while U+0081 in the next row is
    // kept.
    QTest::newRow("unassigned C1 control") << "OBSERVACAO" << QStringLiteral("a\u0080b") << QVariant(QStringLiteral("a?b"));
    QTest::newRow("C1 control of the code page")
        << "OBSERVACAO" << QStringLiteral("a\u0081b") << QVariant(QStringLiteral("a\u0081b"));
    QTest::newRow("cut to the size exactly") << "Colocacao" << QStringLiteral("ÁÉÍ") << QVariant(QStringLiteral("ÁÉÍ"));
    QTest::newRow("twenty characters") << "CNA" << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                       << QVariant(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
}

// Conversion happens when the value is set, so it is checked twice: in the open insert and again
// after the post.
void TestDataSetRows::textIsReducedToTheCodePageAndCut()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QVariant, stored);
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    items.append();
    items.setValue(field, typed);
    QCOMPARE(items.value(field), stored); // the edit buffer already holds what will be stored
    // The post checks required fields, so these four get a value first. The fields under test are
    // text and not among them.
    for (const char *name : {"CODCOTACAO", "CODPRO", "QTD", "PRECO"})
        items.setValue(QLatin1String(name), 1);
    items.post();
    QCOMPARE(items.value(field), stored);
    QCOMPARE(items.isNull(field), !stored.isValid());
}

// Covers what a numeric field accepts: numbers of another type, text with blanks around it, and
// empty text, which becomes null.
void TestDataSetRows::numbersAreConverted_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("int from text") << "QTD" << QVariant(QStringLiteral(" 12 ")) << QVariant(12);
    // A fraction is rounded and not cut off, so 2.6 becomes 3.
    QTest::newRow("int from double rounds") << "QTD" << QVariant(2.6) << QVariant(3);
    QTest::newRow("int from empty text is null") << "QTD" << QVariant(QString()) << QVariant();
    QTest::newRow("float from int") << "PRECO" << QVariant(3) << QVariant(3.0);
    QTest::newRow("float from C text") << "PRECO" << QVariant(QStringLiteral("2.5")) << QVariant(2.5);
    // Builds the text with the decimal point of the running locale. Together with the row above it
    // shows that both the C form and the local form are accepted.
    QTest::newRow("float from locale text")
        << "PRECO" << QVariant(QStringLiteral("7") + QLocale().decimalPoint() + QStringLiteral("25")) << QVariant(7.25);
    QTest::newRow("null stays null") << "PRECO" << QVariant() << QVariant();
}

// Reads the value back from the open insert without posting, so the required fields can stay
// empty.
void TestDataSetRows::numbersAreConverted()
{
    QFETCH(QString, field);
    QFETCH(QVariant, typed);
    QFETCH(QVariant, stored);
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    items.append();
    items.setValue(field, typed);
    QCOMPARE(items.value(field), stored);
}

void TestDataSetRows::displayTextUsesFormatAndLocale()
{
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    items.append();
    // The expected texts are built from the locale's own symbols, so the test does not depend on
    // the machine's settings.
    const QString point = QLocale().decimalPoint();
    // A null price shows as empty text and not as a formatted zero.
    QCOMPARE(items.displayText(QStringLiteral("PRECO")), QString());
    items.setValue(QStringLiteral("PRECO"), 2.5);
    QCOMPARE(items.displayText(u"PRECO"_s), u"2"_s + point + u"50"_s);
    // Exactly half a cent is rounded up to 13, and there is no thousands separator in the result.
    items.setValue(QStringLiteral("PRECO"), 1234.125);
    QCOMPARE(items.displayText(u"PRECO"_s), u"1234"_s + point + u"13"_s);
    items.setValue(QStringLiteral("PRECO"), 0.0);
    QCOMPARE(items.displayText(u"PRECO"_s), u"0"_s + point + u"00"_s);
    // Rounds to zero at two decimals, and the minus sign has to go with it: "0.00" and not
    // "-0.00".
    items.setValue(QStringLiteral("PRECO"), -0.004);
    QCOMPARE(items.displayText(u"PRECO"_s), u"0"_s + point + u"00"_s);
    items.setValue(QStringLiteral("PRECO"), -3.2);
    QCOMPARE(items.displayText(u"PRECO"_s), QLocale().negativeSign() + u"3"_s + point + u"20"_s);
    QCOMPARE(items.displayText(QStringLiteral("CODPRO")), QString());
    items.setValue(QStringLiteral("CODPRO"), 1502);
    QCOMPARE(items.displayText(QStringLiteral("CODPRO")), QStringLiteral("1502"));
    QCOMPARE(items.asString(QStringLiteral("CODPRO")), QStringLiteral("1502"));
    // Formats a value handed in from outside by the field's rules and leaves the row alone; 9.999
    // carries over to 10.00.
    QCOMPARE(items.formatValue(items.fieldIndex(u"preco"_s), 9.999), u"10"_s + point + u"00"_s);
}

// A count that does not exist yet reads as the field's null text; zero is a value and reads as
// one, and the column still sorts as numbers.
void TestDataSetRows::nullTextShowsForNullOnly()
{
    // The text for null is part of the field definition, so it has to be set before the field is
    // added.
    ClientDataSet counts;
    FieldDef itens = fieldDef(u"ITENS"_s, FieldType::Integer);
    itens.nullText = u"\u2014"_s;
    counts.addField(itens);
    counts.createDataSet();
    for (const QVariant &value : {QVariant(10), QVariant(), QVariant(0), QVariant(9)}) {
        counts.append();
        counts.setValue(u"ITENS"_s, value);
        counts.post();
    }
    // Sorting uses the stored numbers: null, 0, 9, 10. By displayed text 10 would come before 9.
    counts.setIndexFieldNames(u"ITENS"_s);
    QStringList shown;
    // View rows and columns are counted from 0 here, whereas recNo() starts at 1.
    for (int row = 0; row < counts.viewRowCount(); ++row)
        shown.append(counts.displayTextAt(row, 0));
    QCOMPARE(shown, (QStringList{u"\u2014"_s, u"0"_s, u"9"_s, u"10"_s}));
    QCOMPARE(counts.formatValue(0, QVariant()), u"\u2014"_s);
    // After sorting, the first row is the null one, so this reads the same cell that shows a dash
    // above.
    counts.first();
    QCOMPARE(counts.asString(u"ITENS"_s), QString()); // the plain text form stays empty
}

// Deleting the current row must leave another row current as long as there is one.
void TestDataSetRows::removeKeepsAPositionInTheView()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2, 3});
    ds.moveTo(2);
    ds.remove();
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 3); // the next row moves up
    ds.remove();
    // No row follows the deleted one, so the position falls back to the row before it, the new
    // last.
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 1); // the last one gone: the new last
    ds.remove();
    QVERIFY(ds.isEmpty());
    QVERIFY(ds.eof());
    // With the last row gone the dataset is in the same state as one that was never filled.
    QCOMPARE(ds.recNo(), 0);
}

// An append leaves the current row behind but remembers it, so a cancel returns to row 2 and not
// to the end.
void TestDataSetRows::cancelOfAppendReturnsToTheFormerRow()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2, 3});
    ds.moveTo(2);
    ds.append();
    ds.cancel();
    QCOMPARE(ds.recNo(), 2);
    QCOMPARE(ds.value(QStringLiteral("A")).toInt(), 2);
    // Discarding through remove() must not touch a stored row: three rows remain.
    ds.append();
    ds.remove(); // deleting the row being inserted discards it
    QCOMPARE(ds.recordCount(), 3);
}

// The search begins at the top of the view and not at the current row. After filling, the row with
// 9 is current, yet the first 4 is found at position 1.
void TestDataSetRows::locateFindsTheFirstMatchInTheView()
{
    ClientDataSet ds;
    fillAb(ds, {4, 7, 4, 9});
    QVERIFY(ds.locate(QStringLiteral("a"), 4));
    QCOMPARE(ds.recNo(), 1);
    QVERIFY(ds.locate(QStringLiteral("B"), 90));
    QCOMPARE(ds.recNo(), 4);
    QVERIFY(!ds.locate(QStringLiteral("A"), 5));
    QCOMPARE(ds.recNo(), 4); // no match, no move
    // The search value is converted to the type of the field, so the text "7" finds the integer 7.
    QVERIFY(ds.locate(QStringLiteral("A"), QStringLiteral("7")));
    QCOMPARE(ds.recNo(), 2);
}

void TestDataSetRows::openMapsProviderColumnsByName()
{
    MemoryProvider provider;
    // The columns come in a different order and spelling, with one that is not declared and
    // without QTD, so only matching by name can fill the declared fields.
    provider.setTable(QStringLiteral("dspCotacaoFornecedorProd"),
                      MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CodPro"), FieldType::Integer),
                                              MemoryProvider::column(QStringLiteral("Extra"), FieldType::Text),
                                              MemoryProvider::column(QStringLiteral("codcotacao"), FieldType::Integer),
                                              MemoryProvider::column(QStringLiteral("DesFabr"), FieldType::Text),
                                              MemoryProvider::column(QStringLiteral("Preco"), FieldType::Float)},
                                             {{10, QStringLiteral("x"), 5,
                                               QStringLiteral("FABRICANTE MUITO LONGO COM MAIS DE QUARENTA LETRAS"), 2.5},
                                              {11, QStringLiteral("y"), 5, QStringLiteral("漢"), QVariant()},
                                              {12, QStringLiteral("z"), 6, QVariant(), 1.0}}));
    ClientDataSet items;
    declare(items, itemFields());
    items.setProvider(&provider, QStringLiteral("dspCotacaoFornecedorProd"));
    // The parameter reaches the provider with the request, and only the two rows with 5 come back.
    items.setParam(QStringLiteral("CodCotacao"), 5);
    items.open();
    QCOMPARE(provider.getRecordsCalls().size(), 1);
    QCOMPARE(provider.getRecordsCalls().first().params.value(QStringLiteral("CodCotacao")).toInt(), 5);
    QCOMPARE(items.recordCount(), 2);
    // The declaration decides the structure: Extra is left out and adds no field.
    QCOMPARE(items.fields().size(), itemFields().size());
    QCOMPARE(items.value(QStringLiteral("CODPRO")).toInt(), 10);
    QCOMPARE(items.value(QStringLiteral("CODCOTACAO")).toInt(), 5);
    // Text from the provider is cut like typed text, here to its first 40 characters.
    QCOMPARE(items.value(QStringLiteral("DESFABR")).toString(), QStringLiteral("FABRICANTE MUITO LONGO COM MAIS DE QUARE"));
    // Declared fields that the packet lacks read as null. The open accepts this even for the
    // required QTD, because required values are checked on post.
    QVERIFY(items.isNull(QStringLiteral("QTD")));
    QVERIFY(items.isNull(QStringLiteral("CodPedCompra")));
    QCOMPARE(items.fieldIndex(QStringLiteral("Extra")), -1);
    items.next();
    // Characters outside the code page are replaced on load too, just as when a value is set.
    QCOMPARE(items.value(QStringLiteral("DESFABR")).toString(), QStringLiteral("?"));
    QVERIFY(items.isNull(QStringLiteral("PRECO")));

    items.close();
    QVERIFY(!items.isActive());
    QCOMPARE(items.fields().size(), itemFields().size()); // declared fields stay
}

// Without declared fields the structure comes from the packet and lasts only until the close, so
// one dataset can run queries with different columns in turn.
void TestDataSetRows::openWithoutDeclaredFieldsTakesThePacketFields()
{
    MemoryProvider provider;
    provider.setQueryResult(QStringLiteral("Select Empresa From Config"),
                            MemoryProvider::packet({MemoryProvider::column(QStringLiteral("Empresa"), FieldType::Text, 50)},
                                                   {{QStringLiteral("ACME")}}));
    provider.setQueryResult(QStringLiteral("Select 2"),
                            MemoryProvider::packet({MemoryProvider::column(QStringLiteral("Cont"), FieldType::Integer)},
                                                   {{3}}));
    ClientDataSet aux;
    aux.setProvider(&provider, QStringLiteral("dspConsultas"));
    aux.setCommandText(QStringLiteral("Select Empresa From Config"));
    aux.open();
    QCOMPARE(aux.recordCount(), 1);
    QCOMPARE(aux.asString(QStringLiteral("EMPRESA")), QStringLiteral("ACME"));
    aux.close();
    // The packet's fields must go with the close, or the next query would still carry Empresa.
    QVERIFY(aux.fields().isEmpty());
    aux.setCommandText(QStringLiteral("Select 2"));
    aux.open();
    QCOMPARE(aux.value(QStringLiteral("cont")).toInt(), 3);
    QCOMPARE(aux.fieldIndex(QStringLiteral("Empresa")), -1);
}

// The handler runs for each loaded row and again on a post, so the calculated value follows the
// fields it is made from.
void TestDataSetRows::calculatedFieldsAreComputedOnOpenAndPost()
{
    MemoryProvider provider;
    provider.setQueryResult(
        QStringLiteral("q"),
        MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODPEDCOMPRA"), FieldType::Integer),
                                MemoryProvider::column(QStringLiteral("OBSERVACAO"), FieldType::Text, 200)},
                               {{1, QStringLiteral("urgente")}, {2, QVariant()}}));
    ClientDataSet list;
    list.addField(fieldDef(QStringLiteral("CODPEDCOMPRA"), FieldType::Integer, 0, true));
    list.addField(fieldDef(QStringLiteral("OBSERVACAO"), FieldType::Text, 200));
    list.addField(fieldDef(QStringLiteral("Obs"), FieldType::Text, 5, false, FieldKind::Calculated));
    // Within this handler a calculated field may be set; elsewhere the same call raises an error.
    list.onCalcFields = [](ClientDataSet &ds) {
        ds.setValue(QStringLiteral("Obs"), ds.value(QStringLiteral("OBSERVACAO")).toString().toUpper());
    };
    list.setProvider(&provider, QStringLiteral("dspConsultas"));
    list.setCommandText(QStringLiteral("q"));
    list.open();
    // A calculated text is held to its size as well: "URGENTE" is cut to five characters.
    QCOMPARE(list.value(QStringLiteral("Obs")).toString(), QStringLiteral("URGEN"));
    list.next();
    // The null source gives empty text, and empty text is stored as null.
    QVERIFY(list.isNull(QStringLiteral("Obs")));
    list.setValue(QStringLiteral("OBSERVACAO"), QStringLiteral("novo"));
    list.post();
    // The post has run the handler again for the edited row.
    QCOMPARE(list.value(QStringLiteral("Obs")).toString(), QStringLiteral("NOVO"));
    QCOMPARE(list.changeCount(), 1);
    QVERIFY(!list.isNull(QStringLiteral("CODPEDCOMPRA")));
}

// While controls are disabled, neither observers nor afterScroll hear of the moves and the post
// made here.
void TestDataSetRows::frozenControlsSilenceViewsAndAfterScroll()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2, 3});
    RecordingObserver view;
    ds.addObserver(&view);
    int scrolls = 0;
    ds.afterScroll = [&scrolls](ClientDataSet &) { ++scrolls; };
    // Disabling is counted, so two calls need two enables before the views are told anything.
    ds.disableControls();
    ds.disableControls();
    ds.first();
    ds.next();
    ds.setValue(QStringLiteral("B"), 1);
    ds.post();
    ds.enableControls();
    QVERIFY(ds.controlsDisabled());
    QCOMPARE(scrolls, 0);
    QVERIFY(view.events.isEmpty());
    ds.enableControls();
    QVERIFY(!ds.controlsDisabled());
    // Everything missed is replaced by a single reset, with which a view can read the rows afresh.
    // No scroll is made up for: the count is still 0.
    QCOMPARE(view.events, QStringList{QStringLiteral("reset")});
    ds.next();
    QCOMPARE(scrolls, 1);
    // The event carries the view row counted from 0, so the third record is reported as 2.
    QCOMPARE(view.events.last(), QStringLiteral("current 2"));
    ds.removeObserver(&view);
    ds.first();
    // A removed observer hears nothing more, and its list stays at two events.
    QCOMPARE(view.events.size(), 2);
}

// Views show the row being inserted although recordCount() leaves it out, so code for views has to
// use viewRowCount().
void TestDataSetRows::viewsSeeTheInsertedRowAfterTheLast()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2});
    RecordingObserver view;
    ds.addObserver(&view);
    ds.append();
    QCOMPARE(ds.viewRowCount(), 3);
    QCOMPARE(ds.currentViewRow(), 2);
    ds.setValue(QStringLiteral("A"), 9);
    // valueAt() takes the values of the pending row from the open insert and those of the other
    // rows from storage.
    QCOMPARE(ds.valueAt(2, 0).toInt(), 9);
    QCOMPARE(ds.valueAt(0, 0).toInt(), 1);
    // The added row causes a reset, followed by the state and the new position. Setting a value
    // then refreshes only that one row.
    QCOMPARE(view.events, (QStringList{u"reset"_s, u"state 3"_s, u"current 2"_s, u"row 2"_s}));
    ds.post();
    QCOMPARE(ds.viewRowCount(), 3);
    QCOMPARE(ds.displayTextAt(2, 1), QString()); // B was never given
    QCOMPARE(ds.displayTextAt(2, 0), QStringLiteral("9"));
}

// Handlers are plain assignable members: nullptr switches one off, and posting goes on without it.
void TestDataSetRows::handlersCanBeClearedAndSetAgain()
{
    ClientDataSet ds;
    fillAb(ds, {1, 2});
    int posts = 0;
    const ClientDataSet::Handler counter = [&posts](ClientDataSet &) { ++posts; };
    ds.afterPost = counter;
    ds.setValue(QStringLiteral("B"), 3);
    ds.post();
    ds.afterPost = nullptr;
    ds.setValue(QStringLiteral("B"), 4);
    ds.post();
    ds.afterPost = counter;
    ds.setValue(QStringLiteral("B"), 5);
    ds.post();
    // Of the three posts so far, the middle one ran without a handler.
    QCOMPARE(posts, 2);
    // A handler may detach itself while it runs.
    ds.afterPost = [&ds, &posts](ClientDataSet &) {
        ++posts;
        // Replaces the handler while it is still running, so the dataset must be able to finish a
        // call whose handler has been taken away.
        ds.afterPost = nullptr;
    };
    ds.setValue(QStringLiteral("B"), 6);
    ds.post();
    ds.setValue(QStringLiteral("B"), 7);
    ds.post();
    // The first of the last two posts counted and detached the handler, so the second added
    // nothing.
    QCOMPARE(posts, 3);
}

void TestDataSetRows::rewrittenTextsKeepTheirValues()
{
    // Texts that grow are stored anew; the old bytes are reclaimed from time to time.
    ClientDataSet ds;
    ds.addField(fieldDef(QStringLiteral("ID"), FieldType::Integer));
    ds.addField(fieldDef(QStringLiteral("T"), FieldType::Text, 200));
    ds.addField(fieldDef(QStringLiteral("U"), FieldType::Text, 200));
    ds.createDataSet();
    // Repeats a mark of id and round one to nine times, so texts both grow and shrink. Round 8 of
    // id 3 gives "3-8-" nine times, 36 characters.
    auto text = [](int id, int round) { return QStringLiteral("%1-%2-").arg(id).arg(round).repeated(1 + round % 9); };
    for (int id = 0; id < 500; ++id) {
        ds.append();
        ds.setValue(QStringLiteral("ID"), id);
        ds.setValue(QStringLiteral("T"), text(id, 0));
        // U is never written again, so it shows whether rewriting T disturbs its neighbours.
        ds.setValue(QStringLiteral("U"), QStringLiteral("fixo %1").arg(id));
        ds.post();
    }
    for (int round = 1; round <= 40; ++round) {
        // Each round touches every third id, starting at round % 3; round 40 touches 1, 4, 7 and
        // so on.
        for (int id = round % 3; id < 500; id += 3) {
            QVERIFY(ds.locate(QStringLiteral("ID"), id));
            // Every seventh round clears the text, so storage also has to cope with values that
            // vanish and come back.
            ds.setValue(QStringLiteral("T"), round % 7 == 0 ? QString() : text(id, round));
            ds.post();
        }
    }
    for (int id = 0; id < 500; ++id) {
        int last = 0;
        // Works out which round wrote the row last: 39 for ids divisible by 3, 40 for remainder 1
        // and 38 for remainder 2.
        for (int round = 1; round <= 40; ++round) {
            if (id % 3 == round % 3)
                last = round;
        }
        QVERIFY(ds.locate(QStringLiteral("ID"), id));
        const QString expected = last % 7 == 0 && last != 0 ? QString() : text(id, last).left(200);
        QCOMPARE(ds.value(QStringLiteral("T")).toString(), expected);
        QCOMPARE(ds.value(QStringLiteral("U")).toString(), QStringLiteral("fixo %1").arg(id));
    }
}

// Access by index follows the same conversions and checks as access by name, and fieldIndex()
// supplies the index.
void TestDataSetRows::fieldsAreReachedByIndexAsByName()
{
    ClientDataSet items;
    declare(items, itemFields());
    items.createDataSet();
    const int qtd = items.fieldIndex(QStringLiteral("qtd"));
    const int obs = items.fieldIndex(QStringLiteral("OBSERVACAO"));
    items.append();
    QCOMPARE(items.state(), DataSetState::Insert);
    items.setFieldValue(qtd, QStringLiteral(" 12 ")); // converted as by name
    items.setFieldValue(obs, QStringLiteral("Entrega € 5"));
    QVERIFY(items.isModified());
    QCOMPARE(items.fieldValue(qtd), QVariant(12));
    QCOMPARE(items.value(QStringLiteral("QTD")), QVariant(12));
    QCOMPARE(items.fieldValue(obs), items.value(QStringLiteral("OBSERVACAO")));
    QCOMPARE(errorOf([&] { items.setFieldValue(-1, 1); }), QStringLiteral("Field index -1 out of range"));
    // There are 11 fields with indexes 0 to 10, so the size itself is the first index out of
    // range.
    QCOMPARE(errorOf([&] { items.fieldValue(int(itemFields().size())); }), QStringLiteral("Field index 11 out of range"));
    QCOMPARE(errorOf([&] { items.setFieldValue(qtd, QStringLiteral("doze")); }),
             QStringLiteral("'doze' is not a valid integer value for field 'QTD'"));
    // A refused value leaves the one set before it untouched.
    QCOMPARE(items.fieldValue(qtd), QVariant(12));
}

void TestDataSetRows::textsOfAnyLengthKeepTheirCharacters()
{
    ClientDataSet ds;
    // Declared without a size, so the texts are not cut at any length.
    ds.addField(fieldDef(QStringLiteral("T"), FieldType::Text));
    ds.createDataSet();
    // Lengths lie on both sides of 256. The € comes last in two of them, so a character outside
    // Latin-1 turns up only after a long run of plain ones.
    const QStringList texts{QString(300, u'á'),        QString(256, u'x'),          QString(255, u'y') + u'€',
                            QString(257, u'z') + u'€', QStringLiteral("ÿ\u00A0\t"), QStringLiteral("\u0081 \u0080")};
    for (const QString &text : texts) {
        ds.append();
        ds.setValue(QStringLiteral("T"), text);
        ds.post();
    }
    ds.first();
    for (const QString &text : texts) {
        // Only the last text changes, because U+0080 is not in the code page; the others must come
        // back exactly.
        QCOMPARE(ds.value(u"T"_s).toString(), text == u"\u0081 \u0080"_s ? u"\u0081 ?"_s : text);
        ds.next();
    }
}

// While a stored row is edited, what was not set reads as the row holds it, everywhere; a post
// writes only what was set, and a value set back to what it was is no change.
void TestDataSetRows::anEditShowsTheRowUntilAValueIsSet()
{
    // The provider is asked for the rows on open and later receives the changes, so the test can
    // look at what was sent.
    MemoryProvider provider;
    // The packet carries only the first nine declared fields in the same order, so an index means
    // the same field in the packet, the stored list and the dataset.
    const QList<FieldDef> columns = itemFields().mid(0, 9);
    // Positions 3 and 7 are null, and the missing price at 3 is what makes the first post below
    // fail.
    const QVariantList stored{7,
                              10,
                              3,
                              QVariant(),
                              QStringLiteral("Observação"),
                              QStringLiteral("F-10"),
                              QStringLiteral("PRODUTO"),
                              QVariant(),
                              QStringLiteral("CNA-1")};
    provider.setTable(QStringLiteral("dspItens"), MemoryProvider::packet(columns, {stored}));
    ClientDataSet items;
    declare(items, itemFields());
    items.setProvider(&provider, QStringLiteral("dspItens"));
    items.open();
    // Compares the row by index, through the view and by name, leaving out one field; -1 leaves
    // out none. QCOMPARE returns only from this lambda on a mismatch, though the failure is still
    // recorded.
    const auto readsAsStored = [&](int except) {
        for (int f = 0; f < int(stored.size()); ++f) {
            if (f == except)
                continue;
            QCOMPARE(items.fieldValue(f), stored[f]);
            QCOMPARE(items.valueAt(0, f), stored[f]);
            QCOMPARE(items.isNull(columns[f].name), !stored[f].isValid());
        }
    };
    items.edit();
    // Merely starting an edit must not change what is read.
    readsAsStored(-1);
    QCOMPARE(items.displayText(QStringLiteral("QTD")), QStringLiteral("3"));
    items.setValue(QStringLiteral("OBSERVACAO"), QStringLiteral("Nova"));
    QCOMPARE(items.value(QStringLiteral("OBSERVACAO")).toString(), QStringLiteral("Nova"));
    // The view shows the new text before it is posted, while the other fields still come from the
    // stored row.
    QCOMPARE(items.valueAt(0, 4).toString(), QStringLiteral("Nova"));
    readsAsStored(4);
    items.cancel();
    // The cancel drops the new text, and the stored one is visible again.
    readsAsStored(-1);

    // A required value missing in the row itself is missing in the edit too.
    items.setValue(QStringLiteral("QTD"), 4);
    items.setValue(QStringLiteral("CodPedCompra"), 55);
    QCOMPARE(errorOf([&] { items.post(); }), QStringLiteral("Field 'PRECO' must have a value"));
    // The failed post keeps the edit and its two values, so only the price has to be added.
    QCOMPARE(items.state(), DataSetState::Edit);
    items.setValue(QStringLiteral("PRECO"), 1.5);
    items.post();
    // Changes are counted by row: three fields were set, but one row changed.
    QCOMPARE(items.changeCount(), 1);
    QCOMPARE(items.value(QStringLiteral("QTD")), QVariant(4));
    QCOMPARE(items.value(QStringLiteral("CodPedCompra")), QVariant(55));
    // The text that was not set in this edit has to survive the post.
    QCOMPARE(items.value(QStringLiteral("OBSERVACAO")), stored[4]);
    items.applyUpdates(0);
    const Change sent = provider.applyCalls().last().changes.first();
    // The change sent to the provider also carries values that were not edited, next to the new
    // price.
    QCOMPARE(sent.values.value(QStringLiteral("OBSERVACAO")), stored[4]);
    QCOMPARE(sent.values.value(QStringLiteral("PRECO")), QVariant(1.5));
    // Once the provider has accepted the update, nothing is left pending.
    QCOMPARE(items.changeCount(), 0);
    // A value set back to what it is changes nothing.
    items.setValue(QStringLiteral("QTD"), 4);
    items.setValue(QStringLiteral("CodPedCompra"), 56);
    items.post();
    // QTD already was 4, and the new CodPedCompra is kept in the row but does not count as a
    // change to send.
    QCOMPARE(items.changeCount(), 0);
    QCOMPARE(items.value(QStringLiteral("CodPedCompra")), QVariant(56));
}

QTEST_GUILESS_MAIN(TestDataSetRows)
#include "test_dataset_rows.moc"
