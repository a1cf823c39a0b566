// The program reads a getRecords reply column by column (decodeGetRecordsByColumn) and the
// dataset takes the columns over whole. Whatever it accepts must give the values the general
// decoder gives, in a dataset that behaves as one opened on the rows; whatever is not of the
// plain form it leaves to the general decoder.
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"

#include <QCborStreamWriter>
#include <QTest>

#include <cmath>
#include <functional>

using namespace cotacao;
using data::ClientDataSet;
using data::DataPacket;
using data::FieldDef;
using data::FieldType;
using protocol::GetRecordsReply;

// QTest::addColumn and QFETCH carry table values through Qt's metatypes, so the list of field
// definitions is declared as one.
Q_DECLARE_METATYPE(QList<FieldDef>)

namespace {

FieldDef field(const char *name, FieldType type, int size = 0)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    return def;
}

// Answers a request with the packet it was built with, whatever the arguments, so a dataset can be
// opened on either decoder's result without a server. It returns a copy and keeps its own, and the
// packet may hold rows or whole columns.
class PacketProvider final : public data::DataProvider
{
public:
    explicit PacketProvider(DataPacket packet)
        : m_packet(std::move(packet))
    {
    }
    DataPacket getRecords(const QString &, const QString &, const QVariantMap &) override { return m_packet; }
    data::ApplyResult applyUpdates(const QString &, const QVariantMap &, const QList<data::Change> &, int) override
    {
        return {};
    }

private:
    DataPacket m_packet;
};

// Every value a dataset shows, or the message its open failed with.
QStringList contents(const DataPacket &packet, const QList<FieldDef> &declared)
{
    // Stands before the dataset, which is handed its address: locals go in reverse order, so the
    // provider outlives its user.
    PacketProvider provider(packet);
    ClientDataSet cds;
    for (const FieldDef &def : declared)
        cds.addField(def);
    cds.setProvider(&provider, QStringLiteral("p"));
    try {
        cds.open();
    } catch (const Error &error) {
        // A refusal becomes an ordinary result, so two packets compare equal only when both open
        // alike or both fail with the same message.
        return {QStringLiteral("refused: ") + error.message()};
    }
    QStringList out;
    for (int r = 0; r < cds.viewRowCount(); ++r)
        for (int f = 0; f < int(cds.fields().size()); ++f) {
            const QVariant v = cds.valueAt(r, f);
            // The type name goes in beside the text because the text alone hides differences: an
            // integer 2 and a double 2.0 both print as 2, but come out here as "int:2" and
            // "double:2". An invalid variant has no type name, hence the fallback.
            out.append(QStringLiteral("%1:%2").arg(QLatin1String(v.typeName() ? v.typeName() : "null"), v.toString()));
        }
    // Sorting and locating go through the columns as well.
    cds.setIndexFieldNames(cds.fields().last().name);
    cds.first();
    out.append(cds.asString(cds.fields().first().name));
    return out;
}

// A reply of the plain form whose rows are the given bytes.
QByteArray payload(const QList<FieldDef> &fields, const QByteArray &rows)
{
    // Only the field list of this reply is used: it goes through the real encoder, so the
    // hand-made payload describes its fields just as a true reply does. The id that counts is the
    // one written below.
    GetRecordsReply empty;
    empty.id = 9;
    empty.packet.fields = fields;
    const QByteArray fieldBytes = QCborValue(encode(empty)).toMap().value(QStringLiteral("fields")).toCbor();
    QByteArray out;
    QCborStreamWriter writer(&out);
    // Four pairs are announced, but the writer puts down only two and the key of the third. The
    // field list, the key "rows" and the raw rows are joined on afterwards, so the map is never
    // closed through the writer and the rows may be malformed at will.
    writer.startMap(4);
    writer.append(QLatin1StringView("id"));
    writer.append(quint64(9));
    writer.append(QLatin1StringView("ok"));
    writer.append(true);
    writer.append(QLatin1StringView("fields"));
    // The byte 0x64 is the CBOR head of a text of four characters, the length of "rows".
    return out + fieldBytes + QByteArray("\x64rows") + rows;
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name without that ending, so the two must be renamed together.
class ColumnReaderTest final : public QObject
{
    Q_OBJECT

private slots:
    void sameValuesAndDataSet_data();
    void sameValuesAndDataSet();
    void unusualRepliesGoTheGeneralWay_data();
    void unusualRepliesGoTheGeneralWay();
};

void ColumnReaderTest::sameValuesAndDataSet_data()
{
    QTest::addColumn<QList<FieldDef>>("fields");
    QTest::addColumn<QList<QVariantList>>("rows");
    QTest::addColumn<QList<FieldDef>>("declared");

    const QList<FieldDef> three = {field("N", FieldType::Integer), field("F", FieldType::Float),
                                   field("T", FieldType::Text, 10)};
    // The edges of each type: nulls, both ends of the 32-bit range, negative zero, an integer
    // given to the float column, empty text beside null text, text longer than the declared ten,
    // an embedded zero character and characters outside the basic plane. The minimum is written as
    // a subtraction because 2147483648 does not fit an int, and the variant would then hold a
    // wider type.
    const QList<QVariantList> mixed = {
        {1, 1.5, QStringLiteral("abc")},
        {QVariant(), QVariant(), QVariant()},
        {-2147483647 - 1, -0.0, QStringLiteral("")},
        {2147483647, 1e300, QStringLiteral("Descrição € — 😀 日本")},
        {0, 3, QStringLiteral("texto bem mais longo que dez")},
        {7, 2.25, QString(QChar(0)) + QStringLiteral("\tfim")},
        {8, 0.125, QStringLiteral("Descrição do produto número 12 — ação, Œuvre ™ at the end: ü")},
    };
    QTest::newRow("packet's own fields") << three << mixed << QList<FieldDef>{};
    // The declared fields stand in another order than the reply's, one differs in case, the text
    // is 3 long instead of 10, and Extra is not in the reply. Pairing columns by position would go
    // wrong here.
    QTest::newRow("declared, shorter text")
        << three << mixed
        << QList<FieldDef>{field("T", FieldType::Text, 3), field("n", FieldType::Integer), field("F", FieldType::Float),
                           field("Extra", FieldType::Text, 5)};
    QTest::newRow("declared of other types")
        << three << mixed
        << QList<FieldDef>{field("N", FieldType::Float), field("F", FieldType::Text, 20), field("T", FieldType::Text)};
    // Text such as "abc" is no integer. If the open fails, contents gives back the message, so
    // both packets must fail in the same words.
    QTest::newRow("text into integer refused")
        << three << mixed << QList<FieldDef>{field("T", FieldType::Integer), field("N", FieldType::Integer)};
    // Values on the border of conversion: a leading blank in " 5", nulls in both columns, and
    // 1e12, far above the 32-bit maximum of 2147483647.
    QTest::newRow("numbers as text into integer")
        << QList<FieldDef>{field("T", FieldType::Text), field("F", FieldType::Float)}
        << QList<QVariantList>{{QStringLiteral("12"), 2.0}, {QStringLiteral(" 5"), QVariant()}, {QVariant(), 1e12}}
        << QList<FieldDef>{field("T", FieldType::Integer), field("F", FieldType::Integer)};
    QTest::newRow("zero rows") << three << QList<QVariantList>{} << QList<FieldDef>{};
    // The character U+00E9 takes two bytes in UTF-8, so the first text is 600000 bytes and its
    // CBOR length needs the four-byte form. The short text after it shows that reading goes on at
    // the right place.
    QTest::newRow("huge text") << QList<FieldDef>{field("T", FieldType::Text)}
                               << QList<QVariantList>{{QString(300000, QChar(0xE9))}, {QStringLiteral("b")}}
                               << QList<FieldDef>{};
    QList<FieldDef> many;
    QVariantList wide;
    // The cast counts on Integer, Float and Text being 0, 1 and 2, as the values are picked by the
    // same remainder. With 150 columns the row's length no longer fits in its first CBOR byte, and
    // from column 101 on the texts, such as "v101ç", are five characters against a declared four.
    for (int c = 0; c < 150; ++c) {
        many.append(field(QByteArray("C" + QByteArray::number(c)).constData(), FieldType(c % 3), c % 3 == 2 ? 4 : 0));
        wide.append(c % 3 == 0 ? QVariant(c) : c % 3 == 1 ? QVariant(c / 4.0) : QVariant(QStringLiteral("v%1ç").arg(c)));
    }
    QTest::newRow("many columns") << many << QList<QVariantList>{wide, wide} << QList<FieldDef>{};
}

void ColumnReaderTest::sameValuesAndDataSet()
{
    QFETCH(QList<FieldDef>, fields);
    QFETCH(QList<QVariantList>, rows);
    QFETCH(QList<FieldDef>, declared);
    GetRecordsReply reply;
    reply.id = 31;
    reply.packet.fields = fields;
    reply.packet.rows = rows;
    // Both decoders read the same bytes, so a difference between them cannot come from the
    // encoding.
    const QByteArray bytes = encodeCbor(reply);
    const GetRecordsReply general = protocol::decodeGetRecordsReply(QCborValue::fromCbor(bytes).toMap());
    const std::optional<GetRecordsReply> columns = protocol::decodeGetRecordsByColumn(bytes);
    // Must come before the uses below: QVERIFY leaves the function on failure, so an empty
    // optional is not dereferenced.
    QVERIFY(columns);
    QVERIFY(columns->packet.columns);
    QVERIFY(columns->packet.rows.isEmpty());
    QCOMPARE(columns->id, reply.id);
    QCOMPARE(columns->packet.columns->rowCount, std::size_t(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const QVariant fast = columns->packet.columns->columns[std::size_t(c)].value(std::size_t(r));
            const QVariant slow = general.packet.rows[r][c];
            // Comparing the variants alone is not enough, since QVariant holds an integer 3 and a
            // double 3.0 to be equal.
            QCOMPARE(fast.typeId(), slow.typeId());
            QCOMPARE(fast, slow);
        }
    QCOMPARE(contents(columns->packet, declared), contents(general.packet, declared));
}

void ColumnReaderTest::unusualRepliesGoTheGeneralWay_data()
{
    QTest::addColumn<QList<FieldDef>>("fields");
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<bool>("fast"); // the column reader takes it

    // One field per table, so the hex rows stay short and the test need look only at column 0.
    const QList<FieldDef> number = {field("N", FieldType::Integer)};
    const QList<FieldDef> real = {field("F", FieldType::Float)};
    const QList<FieldDef> text = {field("T", FieldType::Text)};
    // An array of one row, itself an array of one item, the integer 5. The cases below mostly
    // change one thing in this form.
    QTest::newRow("plain") << number << QByteArray::fromHex("81 81 05") << true;
    QTest::newRow("float16 and float32 in a float column")
        << real << QByteArray::fromHex("82 81 f9 3e00 81 fa 3fc00000") << true;
    // CBOR stores a negative integer as -1 minus the number given: 0x03e7 is 999, so the value is
    // -1000.
    QTest::newRow("integer in a float column") << real << QByteArray::fromHex("81 81 3903e7") << true;
    QTest::newRow("indefinite rows") << number << QByteArray::fromHex("9f 81 05 ff") << false;
    QTest::newRow("indefinite row") << number << QByteArray::fromHex("81 9f 05 ff") << false;
    QTest::newRow("row too short") << number << QByteArray::fromHex("81 80") << false;
    QTest::newRow("row too long") << number << QByteArray::fromHex("81 82 05 06") << false;
    QTest::newRow("float in an integer column") << number << QByteArray::fromHex("81 81 fb 4000000000000000") << false;
    // 0x80000000 is 2147483648, one more than a 32-bit signed integer holds.
    QTest::newRow("integer beyond 32 bits") << number << QByteArray::fromHex("81 81 1a 80000000") << false;
    QTest::newRow("integer beyond 64 bits") << real << QByteArray::fromHex("81 81 1b ffffffffffffffff") << false;
    QTest::newRow("NaN") << real << QByteArray::fromHex("81 81 f9 7e00") << false;
    QTest::newRow("infinity") << real << QByteArray::fromHex("81 81 fa 7f800000") << false;
    QTest::newRow("boolean") << number << QByteArray::fromHex("81 81 f5") << false;
    QTest::newRow("undefined") << text << QByteArray::fromHex("81 81 f7") << false;
    QTest::newRow("tagged value") << number << QByteArray::fromHex("81 81 c1 05") << false;
    QTest::newRow("bytes for text") << text << QByteArray::fromHex("81 81 42 6162") << false;
    QTest::newRow("indefinite text") << text << QByteArray::fromHex("81 81 7f 61 61 ff") << false;
    QTest::newRow("byte order mark") << text << QByteArray::fromHex("81 81 66 efbbbf616263") << false;
    QTest::newRow("noncharacter") << text << QByteArray::fromHex("81 81 63 efbfbe") << false;
    QTest::newRow("invalid UTF-8") << text << QByteArray::fromHex("81 81 62 c0ff") << false;
    QTest::newRow("surrogate in UTF-8") << text << QByteArray::fromHex("81 81 63 eda080") << false;
    QTest::newRow("text cut short") << text << QByteArray::fromHex("81 81 65 6162") << false;
    // The outer array promises three rows and the bytes end after one.
    QTest::newRow("more rows announced") << number << QByteArray::fromHex("83 81 05") << false;
    QTest::newRow("trailing byte") << number << QByteArray::fromHex("81 81 05 00") << false;
}

void ColumnReaderTest::unusualRepliesGoTheGeneralWay()
{
    QFETCH(QList<FieldDef>, fields);
    QFETCH(QByteArray, rows);
    QFETCH(bool, fast);
    const QByteArray bytes = payload(fields, rows);
    const std::optional<GetRecordsReply> columns = protocol::decodeGetRecordsByColumn(bytes);
    // False means only that the column reader declined. What the general decoder makes of such a
    // reply is not asked here, as some of these bytes are not valid CBOR.
    QCOMPARE(bool(columns), fast);
    // What it takes the general decoder takes with the same values.
    if (!fast)
        return;
    const GetRecordsReply general = protocol::decodeGetRecordsReply(QCborValue::fromCbor(bytes).toMap());
    for (qsizetype r = 0; r < general.packet.rows.size(); ++r)
        QCOMPARE(columns->packet.columns->columns[0].value(std::size_t(r)), general.packet.rows[r][0]);
    QCOMPARE(contents(columns->packet, {}), contents(general.packet, {}));
}

QTEST_GUILESS_MAIN(ColumnReaderTest)
#include "test_column_reader.moc"
