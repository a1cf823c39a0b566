// The program's applyUpdates messages as bytes: a dataset's table of changes must go out as the
// bytes its changes' maps would make, and the reply read straight from its bytes must say what
// the map's decoding says, or leave the reply to it.
#include "protocol/ApplyReply.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <QCborArray>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace cotacao::protocol;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::data::ChangeTable;

namespace {

using Bytes = std::function<QByteArray()>;

// Runs the action and turns a RemoteError into its code, so that a refusal can be compared as a
// string. Any other exception passes through and fails the test.
QString codeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const RemoteError &error) {
        return error.code();
    }
    return QStringLiteral("<none>");
}

// Cells lie flat, row after row: with two key columns, the keys of change i are keyValues[2 * i]
// and keyValues[2 * i + 1]. The sizes are not checked here, so the refusal rows below can build
// tables whose cells do not fit their kinds.
ChangeTable table(const QStringList &keys, const QStringList &values, const QList<Change::Kind> &kinds,
                  const QVariantList &keyValues, const QVariantList &valueValues)
{
    ChangeTable t;
    t.keyColumns = keys;
    t.valueColumns = values;
    t.kinds = kinds;
    t.keys = keyValues;
    t.values = valueValues;
    return t;
}

// The head of a request, with its list of changes left empty: the tests either pass a table beside
// it or fill the list themselves.
ApplyUpdatesRequest request(quint64 id, const QVariantMap &params, const QByteArray &tag)
{
    ApplyUpdatesRequest r;
    r.id = id;
    r.provider = QStringLiteral("dspCotacaoFornecedorProd");
    r.params = params;
    r.maxErrors = -1;
    r.tag = tag;
    return r;
}

// Builds the bytes through the map's encoder, so the straight reader is tested on what that
// encoder writes. Only refused results count as errors; skipped ones do not.
QByteArray reply(quint64 id, const QList<ChangeResult> &results)
{
    ApplyUpdatesReply r;
    r.id = id;
    r.result.results = results;
    for (const ChangeResult &result : results)
        r.result.errorCount += result.status == ChangeResult::Status::Refused ? 1 : 0;
    return QCborValue(encode(r)).toCbor();
}

// Gives an empty map when the bytes are not valid CBOR or hold something other than a map.
QCborMap mapOf(const QByteArray &bytes)
{
    return QCborValue::fromCbor(bytes).toMap();
}

const ChangeResult kApplied{ChangeResult::Status::Applied, QString()};
const ChangeResult kSkipped{ChangeResult::Status::Skipped, QString()};
// The message mixes characters of one to four UTF-8 bytes and is long enough to need a two-byte
// length. It takes 330 bytes but 324 UTF-16 units, so a reader that confuses the two lengths is
// caught.
const ChangeResult kRefused{ChangeResult::Status::Refused,
                            QStringLiteral("Violação de chave: 😀 € %1").arg(QString(300, u'x'))};

} // namespace

Q_DECLARE_METATYPE(ChangeTable)
Q_DECLARE_METATYPE(Bytes)

class ApplyPayloadsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these by name: the _data function fills the rows, then the function without
    // the suffix runs once for each row. Renaming one means renaming the other.
    void tableIsWrittenAsItsChanges_data();
    void tableIsWrittenAsItsChanges();
    void tableValuesOutsideTheProtocolAreRefused_data();
    void tableValuesOutsideTheProtocolAreRefused();
    void usualRepliesAreReadAsTheMap_data();
    void usualRepliesAreReadAsTheMap();
    void unusualRepliesAreLeftToTheMap_data();
    void unusualRepliesAreLeftToTheMap();
};

// The ids also walk through the sizes of a CBOR argument: 0 and 5 fit in the head byte, 24 takes
// one byte more, 256 two, 65536 four and the largest qint64 eight.
void ApplyPayloadsTest::tableIsWrittenAsItsChanges_data()
{
    QTest::addColumn<ChangeTable>("changes");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<quint64>("id");
    // The key columns appear among the value columns too, so a row carries its key twice: once to
    // find the record, once as data.
    const QStringList keys{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO")};
    const QStringList values{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO"), QStringLiteral("OBSERVACAO"),
                             QStringLiteral("PRECO"), QStringLiteral("QTD")};
    const QVariantMap params{{QStringLiteral("CodCotacao"), 87001}};
    // Two changes, so four key cells and ten value cells. The null QVariant has to go out as the
    // map writes it, and 0.0 has to stay a double beside the integer 3.
    QTest::newRow("new items") << table(keys, values, {Change::Kind::Insert, Change::Kind::Insert},
                                        {87001, 100001, 87001, 100002},
                                        {87001, 100001, QVariant(), 0.0, 3, 87001, 100002, QVariant(), 0.0, 7})
                               << params << QByteArray(16, 't') << quint64(5);
    // The Delete row has value cells as well ("x", 1.5, 2), since the table is rectangular; they
    // must not reach the message. The smallest int is written as a subtraction because 2147483648
    // does not fit an int, so its negation would have a wider type.
    QTest::newRow("every kind, texts and numbers")
        << table(keys, values, {Change::Kind::Modify, Change::Kind::Delete, Change::Kind::Insert}, {7, 10, 7, 20, 7, 30},
                 {7, 10, QStringLiteral("Preço à vista € “já”"), -0.0, -2147483647 - 1, 7, 20, QStringLiteral("x"), 1.5, 2,
                  7, 30, QString(), 1e300, 2147483647})
        << QVariantMap() << QByteArray() << quint64(0);
    // A 64-bit integer is taken as long as its value is small, here -3 and 9; the refusal rows
    // have one that is too large.
    QTest::newRow("other types the general rules take")
        << table({QStringLiteral("K")}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                 {Change::Kind::Modify}, {QVariant(qlonglong(-3))},
                 {QVariant(float(2.5f)), QVariant(qulonglong(9)), QVariant(short(-1))})
        << params << QByteArray(16, '\0') << quint64(std::numeric_limits<qint64>::max());
    // With no columns there are no cells at all, and only the list of kinds tells that there are
    // two changes.
    QTest::newRow("no columns") << table({}, {}, {Change::Kind::Modify, Change::Kind::Delete}, {}, {}) << params
                                << QByteArray() << quint64(24);
    QTest::newRow("no changes") << table(keys, values, {}, {}, {}) << params << QByteArray() << quint64(256);
    // More than 65535 changes, so the array's own length needs four bytes.
    QList<Change::Kind> many(70000, Change::Kind::Insert);
    QVariantList manyKeys;
    QVariantList manyValues;
    // Row 301, for example, has the key (1, 301) and the values 1, 301, null, 75.25 and 1. The
    // counter takes the integers across each change of width up to four bytes, and quarters are
    // exact in a double.
    for (int i = 0; i < many.size(); ++i) {
        manyKeys << 1 << i;
        manyValues << 1 << i << QVariant() << double(i) / 4 << i % 300;
    }
    QTest::newRow("seventy thousand") << table(keys, values, many, manyKeys, manyValues) << params << QByteArray(16, 'x')
                                      << quint64(65536);
}

void ApplyPayloadsTest::tableIsWrittenAsItsChanges()
{
    QFETCH(ChangeTable, changes);
    QFETCH(QVariantMap, params);
    QFETCH(QByteArray, tag);
    QFETCH(quint64, id);
    // The head and the table go to the writer apart; the full request has the same head with the
    // table spread out into single changes.
    const ApplyUpdatesRequest head = request(id, params, tag);
    ApplyUpdatesRequest full = head;
    full.changes = changes.toChanges();
    const QByteArray bytes = encodeCbor(head, changes);
    // Equal bytes ask for more than equal content: the order of the keys and the width of each
    // number must agree too. The table, the list of changes and the generic map are three ways to
    // the same message.
    QCOMPARE(bytes, encodeCbor(full));
    QCOMPARE(bytes, QCborValue(encode(full)).toCbor());
    // And the server reads it back as it was meant.
    const ApplyUpdatesRequest read = decodeApplyUpdatesRequest(mapOf(bytes));
    QCOMPARE(read.changes.size(), changes.size());
    for (qsizetype i = 0; i < read.changes.size(); ++i) {
        QCOMPARE(read.changes[i].kind, changes.kinds[i]);
        // A deletion is read back without values even though its table row had some, and so is any
        // change of a table without value columns.
        QCOMPARE(read.changes[i].values.isEmpty(),
                 changes.kinds[i] == Change::Kind::Delete || changes.valueColumns.isEmpty());
    }
}

// Each table has one key column and one value column, so a well-formed one has exactly as many
// keys and as many values as changes.
void ApplyPayloadsTest::tableValuesOutsideTheProtocolAreRefused_data()
{
    QTest::addColumn<ChangeTable>("changes");
    const QStringList one{QStringLiteral("A")};
    QTest::newRow("date") << table(one, one, {Change::Kind::Insert}, {1}, {QDate(2024, 1, 1)});
    QTest::newRow("infinite price") << table(one, one, {Change::Kind::Insert}, {1},
                                             {std::numeric_limits<double>::infinity()});
    QTest::newRow("NaN key") << table(one, one, {Change::Kind::Modify}, {qQNaN()}, {1});
    // 2 to the 40th is 1099511627776, far outside an int; the limit applies to keys as well as to
    // values.
    QTest::newRow("beyond 32 bits") << table(one, one, {Change::Kind::Insert}, {qlonglong(1) << 40}, {1});
    QTest::newRow("bool") << table(one, one, {Change::Kind::Insert}, {1}, {true});
    // The last two rows have legal cells but wrong counts: two changes with a single value, and
    // one change with two keys.
    QTest::newRow("a value short") << table(one, one, {Change::Kind::Insert, Change::Kind::Insert}, {1, 2}, {1});
    QTest::newRow("a key more") << table(one, one, {Change::Kind::Insert}, {1, 2}, {1});
}

// The same refusal as the changes' maps get, before anything is sent.
void ApplyPayloadsTest::tableValuesOutsideTheProtocolAreRefused()
{
    QFETCH(ChangeTable, changes);
    const QString internal = QString::fromLatin1(ErrorCode::Internal);
    QCOMPARE(codeOf([&] { encodeCbor(request(1, {}, {}), changes); }), internal);
    // Only tables with matching counts are spread into changes, so the two miscounted rows test
    // the table's writer alone. Comparing with the number of changes works because there is one
    // column of each sort; wider tables would need the product.
    if (changes.keys.size() == changes.size() && changes.values.size() == changes.size()) {
        ApplyUpdatesRequest full = request(1, {}, {});
        full.changes = changes.toChanges();
        QCOMPARE(codeOf([&] { encodeCbor(full); }), internal);
    }
}

// Ids and result counts sit on both sides of the points where a CBOR argument grows: 23 and 24,
// 255 and 256, 65535 and 65536.
void ApplyPayloadsTest::usualRepliesAreReadAsTheMap_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nothing to say") << reply(0, {});
    QTest::newRow("applied") << reply(23, {kApplied});
    QTest::newRow("refused last") << reply(24, QList<ChangeResult>(23, kApplied) << kRefused);
    QTest::newRow("empty message") << reply(255, {{ChangeResult::Status::Refused, QString()}, kSkipped});
    QTest::newRow("skipped") << reply(256, QList<ChangeResult>(255, kApplied) << kSkipped);
    QTest::newRow("ten thousand") << reply(65535, QList<ChangeResult>(10000, kApplied));
    QTest::newRow("seventy thousand") << reply(65536, QList<ChangeResult>(69999, kApplied) << kRefused);
    QTest::newRow("largest id") << reply(quint64(std::numeric_limits<qint64>::max()), {kRefused, kApplied, kSkipped});
    // What another writer may give: the arguments in more bytes than needed, a message in chunks.
    QByteArray wide = reply(4, {kApplied});
    // The id 4 moves from the head byte to eight bytes after 0x1b, with the same value. The
    // lengths are given by hand because the new bytes contain zeros, which would otherwise end the
    // string.
    wide.replace(QByteArray("\x62id\x04", 4), QByteArray("\x62id\x1b\0\0\0\0\0\0\0\x04", 12));
    QTest::newRow("id in eight bytes") << wide;
    QByteArray chunked = reply(9, {{ChangeResult::Status::Refused, QStringLiteral("abcdé")}});
    // The six bytes of the text become two chunks of three between 0x7f and the closing 0xff, cut
    // between characters. The literals are split because a, b, c and d after an escape would be
    // read as more hex digits.
    chunked.replace(QByteArray("\x66"
                               "abcd\xc3\xa9"),
                    QByteArray("\x7f\x63"
                               "abc"
                               "\x63"
                               "d\xc3\xa9"
                               "\xff"));
    QTest::newRow("message in chunks") << chunked;
}

void ApplyPayloadsTest::usualRepliesAreReadAsTheMap()
{
    QFETCH(QByteArray, bytes);
    QString code;
    QString message;
    const std::optional<QCborMap> map = decodeFramePayload(bytes, &code, &message);
    QVERIFY2(map, qPrintable(message));
    const ApplyUpdatesReply slow = decodeApplyUpdatesReply(*map);
    const std::optional<ApplyUpdatesReply> fast = decodeApplyUpdatesReplyPayload(bytes);
    // An empty result is how the straight reader leaves a reply to the map. For these forms that
    // is a failure, or the fast path could stop working unnoticed.
    QVERIFY(fast);
    QCOMPARE(fast->id, slow.id);
    QCOMPARE(fast->result.errorCount, slow.result.errorCount);
    QCOMPARE(fast->result.results.size(), slow.result.results.size());
    for (qsizetype i = 0; i < slow.result.results.size(); ++i) {
        QCOMPARE(fast->result.results[i].status, slow.result.results[i].status);
        QCOMPARE(fast->result.results[i].message, slow.result.results[i].message);
    }
}

void ApplyPayloadsTest::unusualRepliesAreLeftToTheMap_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid"); // whether the map's decoding takes it
    // The refused result comes last on purpose: the message then ends with its text, which the
    // rows that change the last bytes count on.
    const QByteArray usual = reply(7, {kApplied, kRefused});
    // Decodes the usual reply, changes the map and encodes it again, so each row differs from a
    // good reply in one point.
    const auto edited = [&usual](const std::function<void(QCborMap &)> &edit) {
        QCborMap map = mapOf(usual);
        edit(map);
        return QCborValue(map).toCbor();
    };
    // Replaces the results only; errorCount stays 1 whatever the new items hold. The items are
    // captured by copy because the returned function outlives the argument.
    const auto results = [](const QCborArray &items) {
        return [items](QCborMap &map) { map.insert(QStringLiteral("results"), items); };
    };
    const QCborMap applied{{QStringLiteral("status"), QStringLiteral("applied")}};
    QTest::newRow("another key more") << edited([](QCborMap &m) { m.insert(QStringLiteral("x"), 1); }) << true;
    QTest::newRow("keys in another order") << edited([](QCborMap &m) {
        // QCborMap keeps the order of insertion, so taking the key out and inserting it again
        // moves it to the end.
        const QCborValue count = m.take(QStringLiteral("errorCount"));
        m.insert(QStringLiteral("errorCount"), count);
    }) << true;
    QTest::newRow("result with a key more")
        << edited(results({QCborMap{{QStringLiteral("status"), QStringLiteral("applied")}, {QStringLiteral("x"), 1}}}))
        << true;
    QTest::newRow("message before status")
        << edited(results({QCborMap{{QStringLiteral("message"), QStringLiteral("m")},
                                    {QStringLiteral("status"), QStringLiteral("refused")}}}))
        << true;
    QTest::newRow("results of unknown length") << [&] {
        QByteArray bytes = usual;
        // The key takes eight bytes, one for its head and seven for its letters, so this is the
        // position of the array's head.
        const qsizetype at = bytes.indexOf("\x67results") + 8;
        bytes[at] = char(0x9f); // an array of two items becomes one of unknown length
        // The closing byte can simply go at the end because the results are the last entry of the
        // map.
        return bytes.insert(bytes.size(), char(0xff));
    }() << true;
    // Counts as valid because its header decodes with ok false, and the test then does not ask for
    // the body of an apply reply.
    QTest::newRow("error reply") << QCborValue(encode(ErrorReply{7, QStringLiteral("sql"), QStringLiteral("m")})).toCbor()
                                 << true;
    QTest::newRow("ok false") << edited([](QCborMap &m) { m.insert(QStringLiteral("ok"), false); }) << false;
    QTest::newRow("id negative") << edited([](QCborMap &m) { m.insert(QStringLiteral("id"), -7); }) << false;
    QTest::newRow("id text") << edited([](QCborMap &m) { m.insert(QStringLiteral("id"), QStringLiteral("7")); }) << false;
    QTest::newRow("errorCount negative") << edited([](QCborMap &m) { m.insert(QStringLiteral("errorCount"), -1); })
                                         << false;
    // 2147483648, one more than the largest int.
    QTest::newRow("errorCount beyond 32 bits")
        << edited([](QCborMap &m) { m.insert(QStringLiteral("errorCount"), 1LL << 31); }) << false;
    QTest::newRow("errorCount double") << edited([](QCborMap &m) { m.insert(QStringLiteral("errorCount"), 1.0); }) << false;
    QTest::newRow("results a map") << edited([](QCborMap &m) { m.insert(QStringLiteral("results"), QCborMap()); }) << false;
    QTest::newRow("result not a map") << edited(results({QStringLiteral("applied")})) << false;
    QTest::newRow("status unknown") << edited(results({QCborMap{{QStringLiteral("status"), QStringLiteral("maybe")}}}))
                                    << false;
    QTest::newRow("status missing") << edited(results({QCborMap{{QStringLiteral("message"), QStringLiteral("m")}}}))
                                    << false;
    QTest::newRow("message not text") << edited(
        results({QCborMap{{QStringLiteral("status"), QStringLiteral("refused")}, {QStringLiteral("message"), 3}}}))
                                      << false;
    // CBOR keeps byte strings and texts apart, so even plain ASCII bytes are not taken as a
    // message.
    QTest::newRow("message bytes") << edited(results(
        {QCborMap{{QStringLiteral("status"), QStringLiteral("refused")}, {QStringLiteral("message"), QByteArray("m")}}}))
                                   << false;
    QTest::newRow("a status in upper case")
        << edited(results({QCborMap{{QStringLiteral("status"), QStringLiteral("APPLIED")}}})) << false;
    QTest::newRow("trailing byte") << usual + '\0' << false;
    QTest::newRow("cut short") << usual.left(usual.size() - 1) << false;
    QTest::newRow("message not UTF-8") << [&] {
        QByteArray bytes = usual;
        // 0xC3 opens a two-byte character and 0x28 cannot continue it. The two bytes replace the
        // last two letters, so the lengths still fit and only the encoding is wrong.
        bytes[bytes.size() - 2] = char(0xC3);
        bytes[bytes.size() - 1] = char(0x28);
        return bytes;
    }() << false;
    QTest::newRow("more results than bytes") << [&] {
        QByteArray bytes = reply(7, {kApplied});
        // The array of one now claims 2 to the 63rd minus 1 items. The count must be held against
        // the bytes that are there before memory is reserved for it.
        bytes.replace(QByteArray("\x67results\x81", 9), QByteArray("\x67results\x9b\x7f\xff\xff\xff\xff\xff\xff\xff", 17));
        return bytes;
    }() << false;
    QTest::newRow("duplicate key") << [&] {
        QByteArray bytes = reply(7, {kApplied});
        // Both pieces are four bytes and one entry, so the map's count still fits; the id now
        // appears twice and ok is gone.
        bytes.replace(QByteArray("\x62ok\xf5", 4), QByteArray("\x62id\x07", 4));
        return bytes;
    }() << false;
}

// Anything but the usual form is not read straight: the map's decoding takes it, or refuses it
// with its own code and message, exactly as before.
void ApplyPayloadsTest::unusualRepliesAreLeftToTheMap()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QVERIFY(!decodeApplyUpdatesReplyPayload(bytes));
    QString code;
    QString message;
    const std::optional<QCborMap> map = decodeFramePayload(bytes, &code, &message);
    // False both when the bytes give no map and when a decoder throws a RemoteError; the first
    // test also keeps an empty map from being dereferenced.
    const bool decodes = map && codeOf([&] {
                                    if (decodeReplyHeader(*map).ok)
                                        decodeApplyUpdatesReply(*map);
                                }) == QLatin1String("<none>");
    QCOMPARE(decodes, valid);
}

QTEST_GUILESS_MAIN(ApplyPayloadsTest)
#include "test_apply_payloads.moc"
