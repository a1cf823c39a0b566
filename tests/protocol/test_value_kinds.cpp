// The dataset and the protocol judge a value by one rule: what a field takes, a message carries,
// and what a message could not carry, no field takes.
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "data/ValueKind.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Messages.h"

#include <QDate>
#include <QTest>

using namespace cotacao;
using data::FieldType;
using data::ValueKind;

namespace {

data::FieldDef field(const char *name, FieldType type)
{
    data::FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    return def;
}

// A field of each type, on an appended row.
class Row final
{
public:
    Row()
        : m_dataSet(QStringLiteral("cdsKinds"))
    {
        m_dataSet.addField(field("N", FieldType::Integer));
        m_dataSet.addField(field("F", FieldType::Float));
        m_dataSet.addField(field("T", FieldType::Text));
        m_dataSet.createDataSet();
        m_dataSet.append();
    }

    // The value the field holds after the assignment; nullopt when it was refused.
    std::optional<QVariant> assign(const char *name, const QVariant &value)
    {
        try {
            m_dataSet.setValue(QString::fromLatin1(name), value);
        } catch (const Error &) {
            return std::nullopt;
        }
        return m_dataSet.value(QString::fromLatin1(name));
    }

private:
    data::ClientDataSet m_dataSet;
};

// The value as a message carries it; nullopt when encoding refuses it.
std::optional<QCborValue> carried(const QVariant &value)
{
    try {
        return protocol::encodeValue(value);
    } catch (const protocol::RemoteError &) {
        return std::nullopt;
    }
}

// The value as a getRecords reply carries it in a column of the type; false when refused.
bool carriedInColumn(const QVariant &value, FieldType type)
{
    protocol::GetRecordsReply reply;
    reply.packet.fields = {field("C", type)};
    reply.packet.rows = {{value}};
    try {
        protocol::encode(reply);
    } catch (const protocol::RemoteError &) {
        return false;
    }
    return true;
}

const char *fieldOf(ValueKind kind)
{
    return kind == ValueKind::Integer ? "N" : kind == ValueKind::Number ? "F" : "T";
}

FieldType typeOf(ValueKind kind)
{
    return kind == ValueKind::Integer ? FieldType::Integer : kind == ValueKind::Number ? FieldType::Float : FieldType::Text;
}

} // namespace

class ValueKindsTest final : public QObject
{
    Q_OBJECT

private slots:
    void oneRuleForFieldsAndMessages_data();
    void oneRuleForFieldsAndMessages();
};

void ValueKindsTest::oneRuleForFieldsAndMessages_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<ValueKind>("kind");
    QTest::newRow("int") << QVariant(7) << ValueKind::Integer;
    QTest::newRow("unsigned") << QVariant(7u) << ValueKind::Integer;
    QTest::newRow("long long") << QVariant(qlonglong(-7)) << ValueKind::Integer;
    QTest::newRow("unsigned long long") << QVariant(qulonglong(7)) << ValueKind::Integer;
    QTest::newRow("short") << QVariant::fromValue(short(-7)) << ValueKind::Integer;
    QTest::newRow("unsigned short") << QVariant::fromValue(ushort(7)) << ValueKind::Integer;
    QTest::newRow("long") << QVariant::fromValue(long(7)) << ValueKind::Integer;
    QTest::newRow("double") << QVariant(2.5) << ValueKind::Number;
    QTest::newRow("float") << QVariant(1.5f) << ValueKind::Number;
    QTest::newRow("text") << QVariant(QStringLiteral("Peça 12")) << ValueKind::Text;
    QTest::newRow("invalid") << QVariant() << ValueKind::Null;
    QTest::newRow("empty text") << QVariant(QString()) << ValueKind::Text;
    QTest::newRow("boolean") << QVariant(true) << ValueKind::Other;
    QTest::newRow("char") << QVariant::fromValue(char('7')) << ValueKind::Other;
    QTest::newRow("signed char") << QVariant::fromValue(static_cast<signed char>(7)) << ValueKind::Other;
    QTest::newRow("unsigned char") << QVariant::fromValue(uchar(7)) << ValueKind::Other;
    QTest::newRow("QChar") << QVariant(QChar(u'7')) << ValueKind::Other;
    QTest::newRow("bytes") << QVariant(QByteArray("7")) << ValueKind::Other;
    QTest::newRow("date") << QVariant(QDate(2024, 1, 1)) << ValueKind::Other;
}

void ValueKindsTest::oneRuleForFieldsAndMessages()
{
    QFETCH(QVariant, value);
    QFETCH(ValueKind, kind);
    QCOMPARE(data::valueKindOf(value), kind);
    Row row;
    if (kind == ValueKind::Other) {
        // Refused by every field, by a message and by a reply's column of any type.
        for (const char *name : {"N", "F", "T"})
            QVERIFY2(!row.assign(name, value), name);
        QVERIFY(!carried(value));
        for (const FieldType type : {FieldType::Integer, FieldType::Float, FieldType::Text})
            QVERIFY(!carriedInColumn(value, type));
        return;
    }
    // Taken by a field of its kind, carried by a message as that kind, and what the field holds
    // is carried back as the same value.
    const std::optional<QVariant> held = row.assign(fieldOf(kind), value);
    QVERIFY(held);
    const std::optional<QCborValue> sent = carried(value);
    QVERIFY(sent);
    QCOMPARE(sent->isNull(), kind == ValueKind::Null);
    QCOMPARE(sent->isInteger(), kind == ValueKind::Integer);
    QCOMPARE(sent->isDouble(), kind == ValueKind::Number);
    QCOMPARE(sent->isString(), kind == ValueKind::Text);
    QVERIFY(carriedInColumn(value, typeOf(kind)));
    // (An empty text the field holds as null.)
    const std::optional<QCborValue> heldSent = carried(*held);
    QVERIFY(heldSent);
    QCOMPARE(*heldSent, held->isValid() ? *sent : QCborValue(nullptr));
    // A text field takes a number as its text, and so does a reply's text column.
    if (kind == ValueKind::Integer || kind == ValueKind::Number) {
        QVERIFY(row.assign("T", value));
        QVERIFY(carriedInColumn(value, FieldType::Text));
    }
}

QTEST_GUILESS_MAIN(ValueKindsTest)
#include "test_value_kinds.moc"
