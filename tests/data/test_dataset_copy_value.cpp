// copyFieldValue: a value taken from another dataset's row must end exactly as setFieldValue of
// that row's valueAt would leave it: the value read while editing, the stored value, the change
// sent, the refusal.
#include "DataSetFixtures.h"
#include "ErrorOf.h"

#include "data/Error.h"

#include <QTest>

using namespace cotacao;
using namespace cotacao::data;
using namespace cotacao::testsupport;

namespace {

// The table is registered and the target bound under this same name, which is how the two meet.
const QString kProvider = QStringLiteral("dspAlvo");

// Everything a test can see of one assignment into a new row and of the same assignment into
// that row once stored.
struct Outcome
{
    // Empty when the assignment was accepted; otherwise the message of the refusal.
    QString error;
    QVariant whileInserting;
    bool nullWhileInserting = false;
    QVariant stored;
    QVariantMap sent;
    QString editError;
    // Starts at -1, which no real count can be, so a run that never got as far as counting stands
    // out.
    int changesAfterSameEdit = -1;
    QVariant afterEdit;
    QList<int> types; // of the values above, which compare equal across number types

    // Compares every member, so a new one is checked without further work, but it must be added to
    // describe by hand to show up in a failure message.
    bool operator==(const Outcome &) const = default;
};

// Puts the type name beside the text, as in int(7) against double(7), since a difference in type
// alone would otherwise print the same.
QString describe(const QVariant &value)
{
    return value.isValid() ? QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString())
                           : QStringLiteral("null");
}

QString describe(const Outcome &o)
{
    QStringList sent;
    // The map iterates in key order, so the texts of two outcomes line up for comparison.
    for (auto it = o.sent.begin(); it != o.sent.end(); ++it)
        sent.append(it.key() + QLatin1Char('=') + describe(it.value()));
    return QStringLiteral("error '%1' inserting %2 null %3 stored %4 sent {%5} edit error '%6' changes %7 after %8")
        .arg(o.error, describe(o.whileInserting))
        .arg(o.nullWhileInserting)
        .arg(describe(o.stored), sent.join(u' '), o.editError)
        .arg(o.changesAfterSameEdit)
        .arg(describe(o.afterEdit));
}

// A source of one stored row holding value in field S (position 1, after an integer).
void fillSource(ClientDataSet &source, FieldType type, int size, const QVariant &value)
{
    source.addField(fieldDef(QStringLiteral("N"), FieldType::Integer));
    source.addField(fieldDef(QStringLiteral("S"), type, size));
    source.createDataSet();
    source.append();
    source.setValue(QStringLiteral("N"), 7);
    source.setValue(QStringLiteral("S"), value);
    // Posted so that row 0 is a stored row, not an edit buffer; the value may already have been
    // cut to the source field's own size here.
    source.post();
}

using Assign = std::function<void(ClientDataSet &target, int field)>;

// A target bound to a provider, with a key K and the field V taking the value.
Outcome assignInto(FieldType type, int size, const Assign &assign)
{
    // A provider and a target are made anew on each call, so the two ways of assigning start from
    // the same state and cannot affect each other. The provider comes first to outlive the target
    // bound to it.
    MemoryProvider provider;
    const FieldDef key = fieldDef(QStringLiteral("K"), FieldType::Integer, 0, true, FieldKind::Data,
                                  InUpdate | InWhere | InKey);
    const FieldDef valueField = fieldDef(QStringLiteral("V"), type, size);
    provider.setTable(kProvider, MemoryProvider::packet({MemoryProvider::column(QStringLiteral("K"), FieldType::Integer),
                                                         MemoryProvider::column(QStringLiteral("V"), type, size)},
                                                        {}));
    ClientDataSet target;
    target.addField(key);
    target.addField(valueField);
    target.setProvider(&provider, kProvider);
    target.open();
    const int field = target.fieldIndex(QStringLiteral("V"));

    Outcome o;
    target.append();
    target.setValue(QStringLiteral("K"), 1);
    // A refusal is kept as text and the run goes on. The row is posted all the same, so the two
    // ways are also compared on what a refused assignment leaves behind.
    o.error = errorOf([&] { assign(target, field); });
    // Read before the post, so this is the edit buffer's value; the one read after the post is the
    // stored value.
    o.whileInserting = target.fieldValue(field);
    o.nullWhileInserting = target.isNull(QStringLiteral("V"));
    target.post();
    o.stored = target.fieldValue(field);
    target.applyUpdates(0);
    // Both checks are needed because last and first may not be called on an empty list. If nothing
    // was sent, the map stays empty and still takes part in the comparison.
    if (!provider.applyCalls().isEmpty() && !provider.applyCalls().last().changes.isEmpty())
        o.sent = provider.applyCalls().last().changes.first().values;

    // The same value again on the stored row: an edit that changes nothing is not logged.
    target.edit();
    o.editError = errorOf([&] { assign(target, field); });
    target.post();
    o.changesAfterSameEdit = target.changeCount();
    o.afterEdit = target.fieldValue(field);
    // If V was not sent, value gives an invalid QVariant, whose type id differs from that of any
    // real value, so a missing value shows here too.
    o.types = {o.whileInserting.typeId(), o.stored.typeId(), o.sent.value(QStringLiteral("V")).typeId(),
               o.afterEdit.typeId()};
    return o;
}

} // namespace

class TestDataSetCopyValue : public QObject
{
    Q_OBJECT

private slots:
    void copyEndsAsSetValueOfTheRowsValue_data();
    void copyEndsAsSetValueOfTheRowsValue();
    void copyIntoAChangedRowIsLoggedAsSetValue();
    void rowsNotStoredAreTakenAsValueAtShowsThem();
    void misuseIsRefusedAsSetValueRefusesIt();
};

void TestDataSetCopyValue::copyEndsAsSetValueOfTheRowsValue_data()
{
    // Each row below streams its items in this column order, and the item types must match the
    // columns. Field types travel as int and are cast back in the test.
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<QVariant>("sourceValue");
    QTest::addColumn<int>("targetType");
    QTest::addColumn<int>("targetSize");
    QTest::addColumn<QString>("expected"); // the stored value's text, or the error

    const int text = int(FieldType::Text);
    const int integer = int(FieldType::Integer);
    const int real = int(FieldType::Float);
    // A null stored value gives an empty string from toString, hence the empty expected text.
    QTest::newRow("null text") << text << 0 << QVariant() << text << 10 << QString();
    QTest::newRow("short text") << text << 0 << QVariant(QStringLiteral("abc")) << text << 10 << QStringLiteral("abc");
    QTest::newRow("text at the size") << text << 0 << QVariant(QStringLiteral("abcde")) << text << 5
                                      << QStringLiteral("abcde");
    // Text that is too long is cut without an error: abcdefgh in a field of size 5 is stored as
    // abcde.
    QTest::newRow("text past the size") << text << 0 << QVariant(QStringLiteral("abcdefgh")) << text << 5
                                        << QStringLiteral("abcde");
    // Size 0 sets no limit, so all 300 characters must arrive.
    QTest::newRow("text without a size") << text << 0 << QVariant(QString(300, u'x')) << text << 0 << QString(300, u'x');
    // The size counts characters, not UTF-8 bytes: the first 8 of the text end at ã, although ç
    // and ã take two bytes each in UTF-8.
    QTest::newRow("accented text cut") << text << 0 << QVariant(QStringLiteral("Descrição ÁÉÍ")) << text << 8
                                       << QStringLiteral("Descriçã");
    QTest::newRow("code page text") << text << 0 << QVariant(QStringLiteral("€ “aspas” Š‰")) << text << 0
                                    << QStringLiteral("€ “aspas” Š‰");
    QTest::newRow("code page text cut") << text << 0 << QVariant(QStringLiteral("“€”x")) << text << 3
                                        << QStringLiteral("“€”");
    QTest::newRow("text outside the code page")
        << text << 0 << QVariant(QStringLiteral("日本 ok")) << text << 0 << QStringLiteral("?? ok");
    // These two must come back as they went in, not as question marks.
    QTest::newRow("undefined code page bytes")
        << text << 0 << QVariant(QString(QChar(0x81)) + QChar(0x9D)) << text << 0 << QString(QChar(0x81)) + QChar(0x9D);
    // The cut happens when the source stores abcdef in a field of size 3; the target, with room
    // for 10, can only receive abc.
    QTest::newRow("source cut shorter") << text << 3 << QVariant(QStringLiteral("abcdef")) << text << 10
                                        << QStringLiteral("abc");
    QTest::newRow("integer") << integer << 0 << QVariant(42) << integer << 0 << QStringLiteral("42");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and a
    // minus sign applies only after the literal is read.
    QTest::newRow("negative integer") << integer << 0 << QVariant(-2147483647 - 1) << integer << 0
                                      << QStringLiteral("-2147483648");
    QTest::newRow("null integer") << integer << 0 << QVariant() << integer << 0 << QString();
    QTest::newRow("float") << real << 0 << QVariant(1.5) << real << 0 << QStringLiteral("1.5");
    // The number becomes text first and is then cut like any text: 123456 in size 4 leaves 1234.
    QTest::newRow("integer into text") << integer << 0 << QVariant(123456) << text << 4 << QStringLiteral("1234");
    // Blanks around the digits are accepted and dropped.
    QTest::newRow("digits into integer") << text << 0 << QVariant(QStringLiteral(" 123 ")) << integer << 0
                                         << QStringLiteral("123");
    // A refused row: the expected text is the error message, which names the target's field V, not
    // the source's S.
    QTest::newRow("letters into integer") << text << 0 << QVariant(QStringLiteral("abc")) << integer << 0
                                          << QStringLiteral("'abc' is not a valid integer value for field 'V'");
    // 2.5 must become 3, so neither truncation nor rounding half to even, which both give 2, will
    // do.
    QTest::newRow("float into integer") << real << 0 << QVariant(2.5) << integer << 0 << QStringLiteral("3");
    QTest::newRow("integer into float") << integer << 0 << QVariant(7) << real << 0 << QStringLiteral("7");
}

void TestDataSetCopyValue::copyEndsAsSetValueOfTheRowsValue()
{
    QFETCH(int, sourceType);
    QFETCH(int, sourceSize);
    QFETCH(QVariant, sourceValue);
    QFETCH(int, targetType);
    QFETCH(int, targetSize);
    QFETCH(QString, expected);

    ClientDataSet source;
    fillSource(source, FieldType(sourceType), sourceSize, sourceValue);
    // Goes through valueAt and a QVariant, and serves as the reference; the second run below makes
    // the same assignment with copyFieldValue. Both read the one source row and leave it as it is.
    const Outcome general = assignInto(FieldType(targetType), targetSize, [&](ClientDataSet &target, int field) {
        target.setFieldValue(field, source.valueAt(0, 1));
    });
    const Outcome copied = assignInto(FieldType(targetType), targetSize, [&](ClientDataSet &target, int field) {
        target.copyFieldValue(field, source, 0, 1);
    });
    QVERIFY2(copied == general, qPrintable(describe(copied) + QStringLiteral("\n  set: ") + describe(general)));
    // One column serves both kinds of row: the stored text if the assignment was accepted, the
    // message if it was refused. Checking the reference is enough, as the copy has just been found
    // equal to it.
    QCOMPARE(general.error.isEmpty() ? general.stored.toString() : general.error, expected);
    if (general.error.isEmpty()) {
        // The edit buffer reads back what the row then stores, of the same type.
        QCOMPARE(general.whileInserting, general.stored);
        QCOMPARE(general.whileInserting.typeId(), general.stored.typeId());
        QCOMPARE(general.sent.value(QStringLiteral("V")), general.stored);
    }
}

// A copy that changes a stored text is sent as a modification: the old text in the key, the
// new one in the values.
void TestDataSetCopyValue::copyIntoAChangedRowIsLoggedAsSetValue()
{
    ClientDataSet source;
    fillSource(source, FieldType::Text, 0, QStringLiteral("Ação “nova”"));
    // Set is the reference way. The two copy modes differ in whether the target is already in edit
    // when the copy comes.
    enum Mode { Set, CopyFromBrowse, CopyInEdit };
    for (const Mode mode : {Set, CopyFromBrowse, CopyInEdit}) {
        MemoryProvider provider;
        provider.setTable(kProvider,
                          MemoryProvider::packet({MemoryProvider::column(QStringLiteral("V"), FieldType::Text, 20)},
                                                 {{QStringLiteral("velha")}}));
        ClientDataSet target;
        // V is the only field, so it must also identify the row, which is why the old text is
        // expected in the change's key.
        target.addField(fieldDef(QStringLiteral("V"), FieldType::Text, 20));
        target.setProvider(&provider, kProvider);
        target.open();
        // Attached after open, so the recorded events begin with the edit.
        RecordingObserver observer;
        target.addObserver(&observer);
        // From browse the assignment starts the edit, as setFieldValue does.
        if (mode == CopyInEdit)
            target.edit();
        if (mode == Set)
            target.setFieldValue(0, source.valueAt(0, 1));
        else
            target.copyFieldValue(0, source, 0, 1);
        QCOMPARE(target.state(), DataSetState::Edit);
        QVERIFY(target.isModified());
        // Checked before the post: the row being edited already shows the new text.
        QCOMPARE(target.valueAt(0, 0), QVariant(QStringLiteral("Ação “nova”")));
        target.post();
        QCOMPARE(target.value(QStringLiteral("V")), QVariant(QStringLiteral("Ação “nova”")));
        // The same five events in the same order are expected in all three modes, so a copy that
        // notified once more or once less than setFieldValue would fail.
        QCOMPARE(observer.events, (QStringList{QStringLiteral("state 2"), QStringLiteral("row 0"), QStringLiteral("row 0"),
                                               QStringLiteral("state 1"), QStringLiteral("current 0")}));
        // The observer is declared after the target and so destroyed before it; removing it leaves
        // the target with no pointer to a dead object.
        target.removeObserver(&observer);
        QCOMPARE(target.applyUpdates(0), 0);
        QCOMPARE(provider.applyCalls().size(), 1);
        // With an empty list value gives a default Change, so the comparisons below fail instead
        // of reading past the end.
        const Change change = provider.applyCalls().first().changes.value(0);
        QCOMPARE(change.kind, Change::Kind::Modify);
        QCOMPARE(change.key, (QVariantMap{{QStringLiteral("V"), QStringLiteral("velha")}}));
        QCOMPARE(change.values, (QVariantMap{{QStringLiteral("V"), QStringLiteral("Ação “nova”")}}));
    }
}

// The source's row being edited shows its buffer; a row past the view is null; the dataset may
// copy from itself.
void TestDataSetCopyValue::rowsNotStoredAreTakenAsValueAtShowsThem()
{
    ClientDataSet source;
    fillSource(source, FieldType::Text, 0, QStringLiteral("guardado"));
    // Left in edit without a post, so row 0 has a stored text, guardado, and a different one in
    // the buffer.
    source.edit();
    source.setValue(QStringLiteral("S"), QStringLiteral("editado"));

    ClientDataSet target;
    target.addField(fieldDef(QStringLiteral("V"), FieldType::Text, 20));
    target.addField(fieldDef(QStringLiteral("W"), FieldType::Text, 4));
    target.createDataSet();
    target.append();
    target.copyFieldValue(0, source, 0, 1);
    QCOMPARE(target.fieldValue(0), QVariant(QStringLiteral("editado")));
    // The copy before left editado in the field, so a null now shows that it was cleared, not
    // skipped.
    target.copyFieldValue(0, source, 5, 1);
    QVERIFY(target.isNull(QStringLiteral("V")));
    target.copyFieldValue(0, source, -1, 1);
    QVERIFY(target.isNull(QStringLiteral("V")));
    target.copyFieldValue(0, source, 0, 9); // no such source field: null, as valueAt gives
    QVERIFY(target.isNull(QStringLiteral("V")));
    // Throws away editado, so row 0 reads guardado again, which a later copy relies on.
    source.cancel();
    // The row the source is inserting shows after its last.
    source.append();
    source.setValue(QStringLiteral("S"), QStringLiteral("inserindo"));
    // The source has one stored row at position 0, so the row being inserted is at position 1.
    target.copyFieldValue(0, source, 1, 1);
    QCOMPARE(target.fieldValue(0), QVariant(QStringLiteral("inserindo")));
    // Row 0 is not the row being inserted, so it must give its stored text and not the insert
    // buffer.
    target.copyFieldValue(0, source, 0, 1);
    QCOMPARE(target.fieldValue(0), QVariant(QStringLiteral("guardado")));
    source.cancel();
    target.post();

    // From its own stored row into its own edit buffer, cut to the other field's size.
    target.copyFieldValue(1, target, 0, 0);
    // W holds 4 characters, so guardado becomes guar. The target had been posted, so this copy
    // also had to start an edit.
    QCOMPARE(target.fieldValue(1), QVariant(QStringLiteral("guar")));
    target.post();
    QCOMPARE(target.value(QStringLiteral("W")), QVariant(QStringLiteral("guar")));
    // The source field lies in the same row, and cutting the copy must leave its own text whole.
    QCOMPARE(target.value(QStringLiteral("V")), QVariant(QStringLiteral("guardado")));
}

void TestDataSetCopyValue::misuseIsRefusedAsSetValueRefusesIt()
{
    ClientDataSet source;
    // The value 5 suits an integer field, so every refusal below comes from the target's state or
    // field and not from the value.
    fillSource(source, FieldType::Integer, 0, 5);
    ClientDataSet target;
    target.addField(fieldDef(QStringLiteral("V"), FieldType::Integer));
    target.addField(fieldDef(QStringLiteral("C"), FieldType::Integer, 0, false, FieldKind::Calculated));
    // The refusal of the copy, checked against setFieldValue's.
    const auto both = [&](const std::function<void(bool copy)> &action) {
        // Both ways run one after the other on the same target, so the comparison relies on a
        // refused assignment changing nothing.
        const QString set = errorOf([&] { action(false); });
        const QString copied = errorOf([&] { action(true); });
        // Equal messages come back as one, ready to compare with the expected text; different ones
        // come back together so a failure shows both. If neither way refused, the result is empty
        // and fails as well.
        return copied == set ? copied : QStringLiteral("copy: '%1', set: '%2'").arg(copied, set);
    };
    const auto assign = [&](int field) {
        // The field is captured by value because this lambda outlives the call that received it;
        // the target and source are locals of the test and can be held by reference.
        return [&, field](bool copy) {
            if (copy)
                target.copyFieldValue(field, source, 0, 1);
            else
                target.setFieldValue(field, source.valueAt(0, 1));
        };
    };
    // The target has fields but has not been created yet, so even the valid field 0 must be
    // refused.
    QCOMPARE(both(assign(0)), QStringLiteral("Cannot perform this operation on a closed dataset"));
    target.createDataSet();
    // The target has fields 0 and 1, so 2 is the first index past the end.
    QCOMPARE(both(assign(2)), QStringLiteral("Field index 2 out of range"));
    QCOMPARE(both(assign(-1)), QStringLiteral("Field index -1 out of range"));
    QCOMPARE(both(assign(1)), QStringLiteral("Field 'C' cannot be modified"));
    // A refusal that came after the edit had started would leave the target in Edit.
    QCOMPARE(target.state(), DataSetState::Browse);
}

QTEST_GUILESS_MAIN(TestDataSetCopyValue)
#include "test_dataset_copy_value.moc"
