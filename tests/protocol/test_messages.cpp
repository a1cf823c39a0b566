/*
 * Checks that requests and replies survive encoding and decoding, that malformed ones are refused
 * with the right error code, and that the direct byte encoders and fast readers agree with the
 * ones that work on a QCborMap. Sample builders make one valid message of each sort, and small
 * Mutation functions then spoil a single part of it. The data-driven tests first prove that the
 * sample is accepted, then apply the mutation and expect a refusal. Where two routes exist for the
 * same message, the map route serves as the reference: streamed bytes must equal its bytes, and
 * the fast readers must return its values or decline.
 */
#include "protocol/ApplyReply.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"

#include <QCborArray>
#include <QDate>
#include <QTest>

#include <functional>
#include <limits>

using namespace cotacao::protocol;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::data::FieldDef;
using cotacao::data::FieldType;

namespace {

// Through the frame codec, as on the wire.
QCborMap wire(const QCborMap &message)
{
    // The decoder is fed one whole frame, so exactly one message should be ready afterwards;
    // value() is taken without a check because a round trip that yields nothing has no result to
    // compare.
    FrameDecoder decoder;
    decoder.feed(encodeFrame(message));
    return decoder.takeMessage().value();
}

// The server's fast reading of an apply, with the given columns for any provider.
std::optional<PlainApplyRequest> readApply(const QByteArray &payload, const ChangeColumns &columns)
{
    // The provider name is ignored and the lambda hands back a pointer to the caller's object, so
    // columns must outlive this call. An empty optional means the fast reader declined the
    // payload, which the tests treat differently from an error.
    return readApplyRequest(payload, [&columns](const QString &) { return &columns; });
}

// Key columns come first, value columns second. The names must cover those used by sampleApply(),
// because badRequests() requires the fast reader to accept that sample. CODPROFABR is listed
// though the sample never sets it, so a change that leaves a column out is covered too.
const ChangeColumns &offerColumns()
{
    // Static, so the reference returned here stays valid for as long as the tests run.
    static const ChangeColumns columns({"CODCOTACAO", "CODPRO", "CODOFERTA"},
                                       {"CODPROFABR", "FABRICANTE", "VALOR", "ESTOQUE"});
    return columns;
}

// Each cell travels with its own list, because the characters of a text cell are fetched through
// the list that holds it. Only the member that matches the type is compared; for any other type,
// such as a null, equal types are enough.
void compareCells(const ChangeList &fast, const ChangeValue &a, const ChangeList &general, const ChangeValue &b)
{
    // The type is checked first, since the branches below look only at a.type to decide which
    // member of both cells to read.
    QCOMPARE(a.type, b.type);
    if (a.type == ChangeValue::Type::Integer)
        QCOMPARE(a.integer, b.integer);
    else if (a.type == ChangeValue::Type::Double)
        QCOMPARE(a.number, b.number);
    else if (a.type == ChangeValue::Type::Text)
        QCOMPARE(QByteArray(fast.text(a), a.textSize), QByteArray(general.text(b), b.textSize));
}

// The same changes, cell by cell.
void compareChanges(const ChangeList &fast, const ChangeList &general)
{
    // QCOMPARE returns from this function on a mismatch, so the two size checks keep the loops
    // from indexing past the end of the shorter list.
    QCOMPARE(fast.size(), general.size());
    QCOMPARE(fast.stride(), general.stride());
    for (qsizetype i = 0; i < general.size(); ++i) {
        QCOMPARE(fast.kind(i), general.kind(i));
        for (qsizetype k = 0; k < general.keyCount(); ++k)
            compareCells(fast, fast.keyValue(i, k), general, general.keyValue(i, k));
        // The stride counts key and value cells together, while value() numbers its columns from 0
        // again. With 2 keys and 4 values the stride is 6, and c runs from 0 to 3.
        for (qsizetype c = 0; c < general.stride() - general.keyCount(); ++c)
            compareCells(fast, fast.value(i, c), general, general.value(i, c));
    }
}

// The defaults give a column with size 0 that is not required, so a test spells out these two only
// where it checks them.
FieldDef field(const char *name, FieldType type, int size = 0, bool required = false)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.required = required;
    return def;
}

// An insert and a delete that between them hold integers, a double, accented text, a null value
// and a change without values. The tests depend on this layout: the first change must exist for
// setInFirstChange(), and its key and values must be names known to offerColumns().
ApplyUpdatesRequest sampleApply()
{
    ApplyUpdatesRequest request;
    request.id = 9;
    request.provider = QStringLiteral("dspCotacaoOferta");
    request.params.insert(QStringLiteral("CodCotacao"), 41);
    request.maxErrors = 0;
    // 16 bytes is a length the decoder accepts; the "apply tag short" row sends 15 and must be
    // refused.
    request.tag = QByteArray(16, '\x5A');
    Change insert;
    insert.kind = Change::Kind::Insert;
    insert.key = {{QStringLiteral("CODCOTACAO"), 41}, {QStringLiteral("CODPRO"), 7}, {QStringLiteral("CODOFERTA"), 1}};
    insert.values = {{QStringLiteral("FABRICANTE"), QStringLiteral("Ação Peças")},
                     {QStringLiteral("VALOR"), 12.5},
                     {QStringLiteral("ESTOQUE"), QVariant()}};
    Change remove;
    remove.kind = Change::Kind::Delete;
    remove.key = {{QStringLiteral("CODCOTACAO"), 41}, {QStringLiteral("CODPRO"), 7}, {QStringLiteral("CODOFERTA"), 2}};
    request.changes = {insert, remove};
    return request;
}

// Picks the sample by the op named in a test row. Any name other than the three tested here falls
// through to the apply sample, so a misspelt op in a row would silently test an apply.
QCborMap sampleRequest(const QString &op)
{
    if (op == QLatin1String("hello"))
        return encode(HelloRequest{1});
    if (op == QLatin1String("login"))
        return encode(LoginRequest{2, QStringLiteral("11222333000181"), QByteArray(32, '\x01')});
    if (op == QLatin1String("getRecords"))
        return encode(GetRecordsRequest{
            3, QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {{QStringLiteral("CodCotacao"), 5}}});
    return encode(sampleApply());
}

using Mutation = std::function<void(QCborMap &)>;

// Inserting under an existing key replaces its value, so this both adds and overwrites. The lambda
// keeps the bare pointer, not a copy of the text, and runs long after the row was built; key must
// therefore be a string literal or something that lives as long.
Mutation setKey(const char *key, const QCborValue &value)
{
    return [key, value](QCborMap &map) { map.insert(QString::fromLatin1(key), value); };
}

// As with setKey(), only the pointer is kept, so key must outlive the mutation. Removing a key
// tests absence, which is a different case from a present key with a null or a wrong type.
Mutation dropKey(const char *key)
{
    return [key](QCborMap &map) { map.remove(QString::fromLatin1(key)); };
}

// Sets key inside the first change of an applyUpdates request.
Mutation setInFirstChange(const char *key, const QCborValue &value)
{
    return [key, value](QCborMap &map) {
        // toArray() and toMap() return values, not references into the message. The edit is made
        // on copies and has to be written back level by level: the change into the array, then the
        // array into the map. Without the last insert the message would stay as it was and the row
        // would test nothing.
        QCborArray changes = map.value(QStringLiteral("changes")).toArray();
        QCborMap first = changes.at(0).toMap();
        first.insert(QString::fromLatin1(key), value);
        changes[0] = first;
        map.insert(QStringLiteral("changes"), changes);
    };
}

// Three columns, one of each field type, and two rows: one filled, one with nulls in the float and
// text columns. The rows of badReplies_data() rely on this order, with column 0 an integer, 1 a
// float and 2 a text.
QCborMap sampleGetRecordsReply()
{
    GetRecordsReply reply;
    reply.id = 3;
    reply.packet.fields = {field("CODPRO", FieldType::Integer, 0, true), field("PRECO", FieldType::Float),
                           field("OBSERVACAO", FieldType::Text, 200)};
    reply.packet.rows = {{7, 10.25, QStringLiteral("ok")}, {8, QVariant(), QVariant()}};
    return encode(reply);
}

// Replaces one value of the first row of a getRecords reply.
Mutation setCell(int column, const QCborValue &value)
{
    return [column, value](QCborMap &map) {
        // The rows, and the row inside them, are copies as well, so the changed cell goes back
        // through both levels before the map sees it.
        QCborArray rows = map.value(QStringLiteral("rows")).toArray();
        QCborArray row = rows.at(0).toArray();
        row[column] = value;
        rows[0] = row;
        map.insert(QStringLiteral("rows"), rows);
    };
}

// Turns the outcome of a call into a string that QCOMPARE can show. A null string means nothing
// was thrown, so comparing with an expected code fails when bad input is accepted. Exceptions
// other than RemoteError pass through and fail the test by themselves.
template<typename F>
QString codeOf(F &&call)
{
    try {
        call();
    } catch (const RemoteError &error) {
        // A refusal without a message is reported as this marker instead of its code, so every
        // comparison made through codeOf() also demands a message that is not empty.
        if (error.message().isEmpty())
            return QStringLiteral("<empty message>");
        return error.code();
    }
    return QString();
}

} // namespace

// Lets a Mutation be stored as a column of a test table and read back with QFETCH. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Mutation)

class MessagesTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test of its own. A slot whose name ends in _data is not
    // a test: it fills the table for the slot of the same name, which then runs once per row.
    void requestsRoundTrip();
    void repliesRoundTrip();
    void rowValuesTakeTheirColumnsTypes();
    void badRequests_data();
    void badRequests();
    void unknownOp();
    void peekRequestIdReadsOnlyAValidId();
    void badReplies_data();
    void badReplies();
    void errorReplyHeader();
    void encodingRefusesValuesOutsideTheProtocol();
    void streamedReplyIsTheMapsBytes();
    void streamedApplyIsTheMapsBytes();
    void streamedApplyReplyIsTheMapsBytes_data();
    void streamedApplyReplyIsTheMapsBytes();
};

void MessagesTest::requestsRoundTrip()
{
    // Only the id is given, so the three fields checked below come from the defaults of
    // HelloRequest.
    const Request hello = decodeRequest(wire(encode(HelloRequest{1})));
    QCOMPARE(std::get<HelloRequest>(hello).server, QStringLiteral("TalvoraRemoto.Remoto"));
    QCOMPARE(std::get<HelloRequest>(hello).guid, QStringLiteral("{7B933796-138B-4E37-A647-5939BE48A2C2}"));
    QCOMPARE(std::get<HelloRequest>(hello).version, 1);

    const LoginRequest login = std::get<LoginRequest>(decodeRequest(wire(sampleRequest(QStringLiteral("login")))));
    QCOMPARE(login.id, quint64(2));
    QCOMPARE(login.cnpj, QStringLiteral("11222333000181"));
    QCOMPARE(login.proof, QByteArray(32, '\x01'));

    const GetRecordsRequest get = std::get<GetRecordsRequest>(
        decodeRequest(wire(sampleRequest(QStringLiteral("getRecords")))));
    QCOMPARE(get.provider, QStringLiteral("dspConsultas"));
    QCOMPARE(get.commandText, QStringLiteral("Select 1"));
    QCOMPARE(get.params.value(QStringLiteral("CodCotacao")), QVariant(5));

    // An empty commandText is left out of the map altogether, and the decoder reads the missing
    // key back as an empty text. The check on the encoded map is needed because the decoded value
    // alone would look the same if an empty text had been sent.
    const GetRecordsRequest bare = decodeGetRecordsRequest(
        wire(encode(GetRecordsRequest{4, QStringLiteral("dspCotacaoOferta"), {}, {}})));
    QVERIFY(!encode(GetRecordsRequest{4, QStringLiteral("x"), {}, {}}).contains(QStringLiteral("commandText")));
    QVERIFY(bare.commandText.isEmpty());
    QVERIFY(bare.params.isEmpty());

    const ApplyUpdatesRequest sent = sampleApply();
    const ApplyUpdatesRequest got = std::get<ApplyUpdatesRequest>(decodeRequest(wire(encode(sent))));
    QCOMPARE(got.id, sent.id);
    QCOMPARE(got.provider, sent.provider);
    QCOMPARE(got.params, sent.params);
    QCOMPARE(got.maxErrors, 0);
    QCOMPARE(got.tag, sent.tag);
    QCOMPARE(got.changes.size(), 2);
    // Compared member by member, so a failure names the kind, the key or the values of the change
    // that differs.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(got.changes[i].kind, sent.changes[i].kind);
        QCOMPARE(got.changes[i].key, sent.changes[i].key);
        QCOMPARE(got.changes[i].values, sent.changes[i].values);
    }
    // The null must come back under its own name and the number must still be a double. Comparing
    // the two maps shows equal values, but not on its own which type each one has.
    QCOMPARE(got.changes[0].values.value(QStringLiteral("ESTOQUE")).isNull(), true);
    QCOMPARE(got.changes[0].values.value(QStringLiteral("VALOR")).typeId(), int(QMetaType::Double));
}

void MessagesTest::repliesRoundTrip()
{
    const HelloReply hello = decodeHelloReply(wire(encode(
        HelloReply{1, QString::fromLatin1(kServerName), QString::fromLatin1(kServerGuid), 1, QByteArray(32, '\x07')})));
    QCOMPARE(hello.nonce, QByteArray(32, '\x07'));
    QCOMPARE(hello.server, QString::fromLatin1(kServerName));

    // A negative number, to show that the sign of codfor survives the round trip.
    QCOMPARE(decodeLoginReply(wire(encode(LoginReply{2, -5}))).codfor, -5);

    const GetRecordsReply get = decodeGetRecordsReply(wire(sampleGetRecordsReply()));
    QCOMPARE(get.id, quint64(3));
    QCOMPARE(get.packet.fields.size(), 3);
    QCOMPARE(get.packet.fields[0].name, QStringLiteral("CODPRO"));
    QCOMPARE(get.packet.fields[0].required, true);
    QCOMPARE(get.packet.fields[1].type, FieldType::Float);
    QCOMPARE(get.packet.fields[2].size, 200);
    QCOMPARE(get.packet.rows.size(), 2);
    QCOMPARE(get.packet.rows[0], (QVariantList{7, 10.25, QStringLiteral("ok")}));
    // Row 1 has nulls in a float and in a text column; neither may turn into 0 or into a text with
    // content.
    QVERIFY(get.packet.rows[1][1].isNull());
    QVERIFY(get.packet.rows[1][2].isNull());

    // One result of each status. Only the refused one has a message, and errorCount is set by hand
    // to match it.
    ApplyUpdatesReply apply;
    apply.id = 9;
    apply.result.errorCount = 1;
    apply.result.results = {{ChangeResult::Status::Applied, {}},
                            {ChangeResult::Status::Refused, QStringLiteral("Registro não encontrado")},
                            {ChangeResult::Status::Skipped, {}}};
    const ApplyUpdatesReply back = decodeApplyUpdatesReply(wire(encode(apply)));
    QCOMPARE(back.result.errorCount, 1);
    QCOMPARE(back.result.results.size(), 3);
    QCOMPARE(back.result.results[1].status, ChangeResult::Status::Refused);
    QCOMPARE(back.result.results[1].message, QStringLiteral("Registro não encontrado"));
    QCOMPARE(back.result.results[2].status, ChangeResult::Status::Skipped);
}

void MessagesTest::rowValuesTakeTheirColumnsTypes()
{
    QCborMap reply = sampleGetRecordsReply();
    setCell(1, QCborValue(3))(reply); // an integer in a float column reads as a double
    // Decoded straight from the map, without the frame codec: what matters here is how a cell is
    // converted by its column's type, not how it travels.
    const GetRecordsReply get = decodeGetRecordsReply(reply);
    QCOMPARE(get.packet.rows[0][0].typeId(), int(QMetaType::Int));
    QCOMPARE(get.packet.rows[0][1].typeId(), int(QMetaType::Double));
    QCOMPARE(get.packet.rows[0][1].toDouble(), 3.0);

    // The other direction: the encoder converts to the column's type before sending. A qlonglong
    // 12 goes out as an integer, the int 4 in a float column as a double, 2.5 in a text column as
    // "2.5", and 7.0 in an integer column as 7, since it has no fraction.
    GetRecordsReply typed;
    typed.packet.fields = {field("A", FieldType::Integer), field("B", FieldType::Float), field("C", FieldType::Text)};
    typed.packet.rows = {{QVariant(qlonglong(12)), QVariant(4), QVariant(2.5)}, {QVariant(7.0), QVariant(), QVariant()}};
    const QCborArray rows = encode(typed).value(QStringLiteral("rows")).toArray();
    QVERIFY(rows.at(0).toArray().at(0).isInteger());
    QVERIFY(rows.at(0).toArray().at(1).isDouble());
    QCOMPARE(rows.at(0).toArray().at(2).toString(), QStringLiteral("2.5"));
    QCOMPARE(rows.at(1).toArray().at(0).toInteger(), 7);
}

// Each row names the op whose sample is spoiled, the one fault to apply, and the path that the
// error message must quote. Paths go down into nested values, as in "changes[0].values.VALOR", so
// the message points at the exact spot. A new row should break one thing only, or the path it
// expects may not be the first one found.
void MessagesTest::badRequests_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<QString>("fieldInMessage");

    // An op of the wrong type is a bad request; the UnknownOp code is for an op that is a text but
    // not a known one, as unknownOp() checks.
    QTest::newRow("op not text") << "hello" << setKey("op", 1) << "op";
    QTest::newRow("id missing") << "hello" << dropKey("id") << "id";
    QTest::newRow("id negative") << "hello" << setKey("id", -1) << "id";
    QTest::newRow("id text") << "login" << setKey("id", QStringLiteral("1")) << "id";
    // The value is whole, but it is encoded as a CBOR double, and an id has to be a CBOR integer.
    QTest::newRow("id double") << "login" << setKey("id", 1.0) << "id";
    QTest::newRow("hello server bytes") << "hello" << setKey("server", QByteArray("x")) << "server";
    QTest::newRow("hello guid missing") << "hello" << dropKey("guid") << "guid";
    QTest::newRow("hello version text") << "hello" << setKey("version", QStringLiteral("1")) << "version";
    QTest::newRow("login cnpj number") << "login" << setKey("cnpj", 11222333000181LL) << "cnpj";
    QTest::newRow("login cnpj punctuated") << "login" << setKey("cnpj", QStringLiteral("11.222.333/0001-81")) << "cnpj";
    // 13 digits, one fewer than the 14 of the accepted sample.
    QTest::newRow("login cnpj short") << "login" << setKey("cnpj", QStringLiteral("1122233300018")) << "cnpj";
    QTest::newRow("login proof text") << "login" << setKey("proof", QStringLiteral("abc")) << "proof";
    QTest::newRow("login proof short") << "login" << setKey("proof", QByteArray(31, 'a')) << "proof";
    QTest::newRow("get provider missing") << "getRecords" << dropKey("provider") << "provider";
    QTest::newRow("get provider empty") << "getRecords" << setKey("provider", QString()) << "provider";
    QTest::newRow("get commandText number") << "getRecords" << setKey("commandText", 5) << "commandText";
    QTest::newRow("get params array") << "getRecords" << setKey("params", QCborArray{1}) << "params";
    QTest::newRow("get param bool") << "getRecords" << setKey("params", QCborMap{{QStringLiteral("CodCotacao"), true}})
                                    << "params.CodCotacao";
    // 1LL << 31 is 2147483648, one more than the largest 32-bit signed integer, 2147483647, so
    // this is the first positive value to be refused.
    QTest::newRow("get param beyond 32 bits")
        << "getRecords" << setKey("params", QCborMap{{QStringLiteral("CodCotacao"), 1LL << 31}}) << "params.CodCotacao";
    // CBOR allows keys that are not text. With no name to append, the message can quote only
    // "params".
    QTest::newRow("get param integer key") << "getRecords" << setKey("params", QCborMap{{1, 2}}) << "params";
    QTest::newRow("apply maxErrors text") << "applyUpdates" << setKey("maxErrors", QStringLiteral("0")) << "maxErrors";
    // -1 is a valid maxErrors, sent by streamedApplyIsTheMapsBytes(), so -2 is the first value
    // below the range.
    QTest::newRow("apply maxErrors below -1") << "applyUpdates" << setKey("maxErrors", -2) << "maxErrors";
    QTest::newRow("apply changes missing") << "applyUpdates" << dropKey("changes") << "changes";
    QTest::newRow("apply changes map") << "applyUpdates" << setKey("changes", QCborMap{}) << "changes";
    QTest::newRow("apply change not map") << "applyUpdates" << setKey("changes", QCborArray{1}) << "changes[0]";
    QTest::newRow("apply kind unknown") << "applyUpdates" << setInFirstChange("kind", QStringLiteral("upsert"))
                                        << "changes[0].kind";
    // setInFirstChange() can only insert, so removing a nested key needs its own function. The
    // lambda is wrapped in Mutation because a test table takes only the exact type its column was
    // declared with.
    QTest::newRow("apply key missing") << "applyUpdates" << Mutation([](QCborMap &map) {
        QCborArray changes = map.value(QStringLiteral("changes")).toArray();
        QCborMap first = changes.at(0).toMap();
        first.remove(QStringLiteral("key"));
        changes[0] = first;
        map.insert(QStringLiteral("changes"), changes);
    }) << "changes[0].key";
    QTest::newRow("apply values array") << "applyUpdates" << setInFirstChange("values", QCborArray{})
                                        << "changes[0].values";
    QTest::newRow("apply value bytes") << "applyUpdates"
                                       << setInFirstChange("values", QCborMap{{QStringLiteral("VALOR"), QByteArray("1")}})
                                       << "changes[0].values.VALOR";
    // CBOR can carry an infinity, so the bytes themselves are valid and the refusal has to come
    // from the check on the value.
    QTest::newRow("apply value infinite") << "applyUpdates"
                                          << setInFirstChange("values", QCborMap{{QStringLiteral("VALOR"), qInf()}})
                                          << "changes[0].values.VALOR";
    QTest::newRow("apply tag short") << "applyUpdates" << setKey("tag", QByteArray(15, 't')) << "tag";
    QTest::newRow("apply tag text") << "applyUpdates" << setKey("tag", QStringLiteral("tag")) << "tag";
}

void MessagesTest::badRequests()
{
    QFETCH(QString, op);
    QFETCH(Mutation, mutation);
    QFETCH(QString, fieldInMessage);
    QCborMap request = sampleRequest(op);
    // Must come before the mutation: if the sample itself were refused, the exception would end
    // the test here, and the row could not pass for a fault it did not introduce.
    decodeRequest(request); // the sample itself is sound
    const bool apply = op == QLatin1String("applyUpdates");
    // The same proof for the fast reader. It answers a fault with an empty optional and no reason,
    // so without this check a reader that declined everything would pass the check after the
    // mutation.
    if (apply)
        QVERIFY(readApply(QCborValue(request).toCbor(), offerColumns()));
    mutation(request);
    // The server's fast read of an apply leaves every fault to the map's decoding.
    if (apply)
        QVERIFY(!readApply(QCborValue(request).toCbor(), offerColumns()));
    try {
        decodeRequest(request);
        QFAIL("a bad request was accepted");
    } catch (const RemoteError &error) {
        // The quotes around the path are part of the check. A bare id would also be found inside
        // the word provider, and changes[0] inside changes[0].kind.
        QCOMPARE(error.code(), QString::fromLatin1(ErrorCode::BadRequest));
        QVERIFY2(error.message().contains(QLatin1Char('"') + fieldInMessage + QLatin1Char('"')),
                 qPrintable(error.message()));
    }
}

void MessagesTest::unknownOp()
{
    QCborMap request = sampleRequest(QStringLiteral("hello"));
    // Replaces the op of a valid hello with a text that names no operation, so the op is the only
    // thing wrong.
    request.insert(QStringLiteral("op"), QStringLiteral("dropTable"));
    QCOMPARE(codeOf([&] { decodeRequest(request); }), QString::fromLatin1(ErrorCode::UnknownOp));
    // A typed decoder refuses a request of another op.
    QCOMPARE(codeOf([&] { decodeLoginRequest(sampleRequest(QStringLiteral("hello"))); }),
             QString::fromLatin1(ErrorCode::BadRequest));
}

// One map is taken through its states: no id, a text, a negative number, then a valid one. Each
// insert replaces the id before it. The bad ones must give an empty optional, not an exception,
// and the map never has an op, so the id has to be readable without one.
void MessagesTest::peekRequestIdReadsOnlyAValidId()
{
    QCborMap request;
    QVERIFY(!peekRequestId(request).has_value());
    request.insert(QStringLiteral("id"), QStringLiteral("7"));
    QVERIFY(!peekRequestId(request).has_value());
    request.insert(QStringLiteral("id"), -7);
    QVERIFY(!peekRequestId(request).has_value());
    request.insert(QStringLiteral("id"), 7);
    QCOMPARE(peekRequestId(request).value(), quint64(7));
}

// The kind column selects the sample and its decoder in badReplies(). No path is expected here,
// only the BadReply code and a message that is not empty.
void MessagesTest::badReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Mutation>("mutation");

    QTest::newRow("ok missing") << "get" << dropKey("ok");
    QTest::newRow("ok integer") << "get" << setKey("ok", 1);
    QTest::newRow("error reply where data expected") << "get" << setKey("ok", false);
    QTest::newRow("fields missing") << "get" << dropKey("fields");
    QTest::newRow("field type unknown") << "get"
                                        << setKey("fields",
                                                  QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                                      {QStringLiteral("type"), QStringLiteral("date")}}});
    QTest::newRow("field name empty") << "get"
                                      << setKey("fields",
                                                QCborArray{QCborMap{{QStringLiteral("name"), QString()},
                                                                    {QStringLiteral("type"), QStringLiteral("text")}}});
    QTest::newRow("field size negative") << "get"
                                         << setKey("fields",
                                                   QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                                       {QStringLiteral("type"), QStringLiteral("text")},
                                                                       {QStringLiteral("size"), -1}}});
    QTest::newRow("field required text") << "get"
                                         << setKey("fields", QCborArray{QCborMap{
                                                                 {QStringLiteral("name"), QStringLiteral("A")},
                                                                 {QStringLiteral("type"), QStringLiteral("text")},
                                                                 {QStringLiteral("required"), QStringLiteral("yes")}}});
    // "A" and "a" differ only in case, and the row counts them as the same column name.
    QTest::newRow("duplicate column") << "get"
                                      << setKey("fields",
                                                QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                                    {QStringLiteral("type"), QStringLiteral("text")}},
                                                           QCborMap{{QStringLiteral("name"), QStringLiteral("a")},
                                                                    {QStringLiteral("type"), QStringLiteral("text")}}});
    // Two cells for the three columns of the sample.
    QTest::newRow("row too short") << "get" << setKey("rows", QCborArray{QCborArray{1, 2.0}});
    QTest::newRow("row not array") << "get" << setKey("rows", QCborArray{QCborMap{}});
    QTest::newRow("text in integer column") << "get" << setCell(0, QStringLiteral("7"));
    // 7.5 has a fraction and cannot be an integer cell, while a whole number in a float column is
    // accepted, as rowValuesTakeTheirColumnsTypes() shows.
    QTest::newRow("double in integer column") << "get" << setCell(0, 7.5);
    // 1LL << 32 is 4294967296, whose low 32 bits are all zero. Cutting it down to an int would
    // give a believable 0, so the range has to be checked before any narrowing.
    QTest::newRow("integer beyond 32 bits") << "get" << setCell(0, 1LL << 32);
    QTest::newRow("text in float column") << "get" << setCell(1, QStringLiteral("1,5"));
    QTest::newRow("NaN in float column") << "get" << setCell(1, qQNaN());
    QTest::newRow("integer in text column") << "get" << setCell(2, 5);
    QTest::newRow("bool in text column") << "get" << setCell(2, true);
    QTest::newRow("nonce short") << "hello" << setKey("nonce", QByteArray(31, 'n'));
    QTest::newRow("nonce text") << "hello" << setKey("nonce", QStringLiteral("nonce"));
    QTest::newRow("codfor text") << "login" << setKey("codfor", QStringLiteral("3"));
    QTest::newRow("codfor beyond 32 bits") << "login" << setKey("codfor", 1LL << 40);
    QTest::newRow("errorCount negative") << "apply" << setKey("errorCount", -1);
    QTest::newRow("status unknown") << "apply"
                                    << setKey("results",
                                              QCborArray{QCborMap{{QStringLiteral("status"), QStringLiteral("maybe")}}});
    QTest::newRow("message not text") << "apply"
                                      << setKey("results",
                                                QCborArray{QCborMap{{QStringLiteral("status"), QStringLiteral("refused")},
                                                                    {QStringLiteral("message"), 3}}});
}

void MessagesTest::badReplies()
{
    QFETCH(QString, kind);
    QFETCH(Mutation, mutation);
    QCborMap reply;
    // Each decoder returns a different type; wrapping them in functions that return nothing lets
    // the steps below be the same for every kind.
    std::function<void(const QCborMap &)> decode;
    if (kind == QLatin1String("get")) {
        reply = sampleGetRecordsReply();
        decode = [](const QCborMap &m) { decodeGetRecordsReply(m); };
    } else if (kind == QLatin1String("hello")) {
        // The decoder accepts "s" and "g" as server and guid, so comparing them with the expected
        // names is not part of decoding.
        reply = encode(HelloReply{1, QStringLiteral("s"), QStringLiteral("g"), 1, QByteArray(32, 'n')});
        decode = [](const QCborMap &m) { decodeHelloReply(m); };
    } else if (kind == QLatin1String("login")) {
        reply = encode(LoginReply{2, 3});
        decode = [](const QCborMap &m) { decodeLoginReply(m); };
    } else {
        // Every kind that is not named above ends here; the table uses "apply" for it.
        reply = encode(ApplyUpdatesReply{4, {0, {{ChangeResult::Status::Applied, {}}}}});
        decode = [](const QCborMap &m) { decodeApplyUpdatesReply(m); };
    }
    decode(reply); // the sample itself is sound
    const bool rows = kind == QLatin1String("get");
    // Only getRecords replies have a reader by column. It must accept the untouched sample first,
    // so that declining the spoiled one below means something.
    if (rows)
        QVERIFY(decodeGetRecordsByColumn(QCborValue(reply).toCbor()));
    mutation(reply);
    QCOMPARE(codeOf([&] { decode(reply); }), QString::fromLatin1(ErrorCode::BadReply));
    // The fast read of rows leaves every fault to the map's decoding and its message.
    if (rows)
        QVERIFY(!decodeGetRecordsByColumn(QCborValue(reply).toCbor()));
}

void MessagesTest::errorReplyHeader()
{
    const QCborMap reply = wire(
        encode(ErrorReply{6, QString::fromLatin1(ErrorCode::Sql), QStringLiteral("Tabela não existe")}));
    const ReplyHeader header = decodeReplyHeader(reply);
    QCOMPARE(header.id, quint64(6));
    QCOMPARE(header.ok, false);
    QCOMPARE(header.errorCode, QStringLiteral("sql"));
    QCOMPARE(header.errorMessage, QStringLiteral("Tabela não existe"));

    // Replaces the whole error map with one that has only a code. An error reply must carry a
    // message too, and without it the header counts as a bad reply.
    QCborMap noMessage = reply;
    noMessage.insert(QStringLiteral("error"), QCborMap{{QStringLiteral("code"), QStringLiteral("sql")}});
    QCOMPARE(codeOf([&] { decodeReplyHeader(noMessage); }), QString::fromLatin1(ErrorCode::BadReply));
}

void MessagesTest::encodingRefusesValuesOutsideTheProtocol()
{
    // Values that cannot be encoded are reported as Internal, since the fault lies with the
    // sending side, whereas faults found while decoding are BadRequest or BadReply.
    const QString internal = QString::fromLatin1(ErrorCode::Internal);
    QCOMPARE(codeOf([] { encodeValue(QVariant(QDate(2024, 1, 1))); }), internal);
    // The two ends of the 32-bit range: 2147483648 is just outside it and refused, while
    // -2147483648 below is the smallest value accepted.
    QCOMPARE(codeOf([] { encodeValue(QVariant(qlonglong(1) << 31)); }), internal);
    QCOMPARE(codeOf([] { encodeValue(QVariant(qInf())); }), internal);
    QVERIFY(encodeValue(QVariant(qlonglong(-2147483648LL))).isInteger());

    GetRecordsReply reply;
    reply.packet.fields = {field("A", FieldType::Integer)};
    // A text that is not a number, a number with a fraction, and a row with two cells for one
    // column. Both encoders must refuse each, so that choosing the streamed one never lets through
    // what the map would not.
    for (const QVariantList &row : {QVariantList{QStringLiteral("abc")}, QVariantList{1.5}, QVariantList{1, 2}}) {
        reply.packet.rows = {row};
        QCOMPARE(codeOf([&] { encode(reply); }), internal);
        QCOMPARE(codeOf([&] { encodeCbor(reply); }), internal);
    }
}

// The server writes a reply's rows straight to bytes; the program must read exactly what the
// map would have been.
void MessagesTest::streamedReplyIsTheMapsBytes()
{
    GetRecordsReply reply;
    // Larger than 32 bits, so the id needs CBOR's 8-byte integer form.
    reply.id = 0x1234567890LL;
    reply.packet.fields = {field("CODPRO", FieldType::Integer, 0, true), field("PRECO", FieldType::Float),
                           field("OBS", FieldType::Text, 200), field("N", FieldType::Text)};
    // Cells picked for where a hand-written encoder can differ from the map. Text lengths are
    // counted in UTF-8 bytes: the first text has 26 characters but 30 bytes. The 300 characters
    // need a 2-byte length. A zero character must not end a text early, -0.0 must keep its sign,
    // and 1e15 and 2.5 in a text column must be written in the same digits by both encoders.
    reply.packet.rows = {
        {7, 10.25, QStringLiteral("Observação com € e acentos"), QStringLiteral("")},
        {QVariant(), QVariant(), QVariant(), QVariant()},
        {QVariant(qlonglong(-2147483648LL)), QVariant(3), QVariant(QString(300, QLatin1Char('x'))), QVariant(1e15)},
        {QVariant(7.0), QVariant(-0.0), QVariant(QStringLiteral("\u0000\t")), QVariant(2.5)},
    };
    QCOMPARE(encodeCbor(reply), QCborValue(encode(reply)).toCbor());
    const std::optional<GetRecordsReply> fast = decodeGetRecordsByColumn(encodeCbor(reply));
    const GetRecordsReply slow = decodeGetRecordsReply(encode(reply));
    // Checked together before either is dereferenced. The fast reader delivers its cells in
    // packet.columns, where the map's decoder fills packet.rows.
    QVERIFY(fast && fast->packet.columns);
    QCOMPARE(fast->id, reply.id);
    QCOMPARE(fast->packet.fields.size(), slow.packet.fields.size());
    for (qsizetype i = 0; i < slow.packet.fields.size(); ++i) {
        QCOMPARE(fast->packet.fields[i].name, slow.packet.fields[i].name);
        QCOMPARE(fast->packet.fields[i].type, slow.packet.fields[i].type);
        QCOMPARE(fast->packet.fields[i].size, slow.packet.fields[i].size);
        QCOMPARE(fast->packet.fields[i].required, slow.packet.fields[i].required);
    }
    const cotacao::data::PacketColumns &columns = *fast->packet.columns;
    QCOMPARE(qsizetype(columns.rowCount), slow.packet.rows.size());
    for (qsizetype r = 0; r < slow.packet.rows.size(); ++r)
        for (qsizetype c = 0; c < slow.packet.rows[r].size(); ++c) {
            // The fast result is stored by column and the slow one by row, so the indexes swap
            // places: column c, then row r.
            const QVariant value = columns.columns[c].value(std::size_t(r));
            QCOMPARE(value, slow.packet.rows[r][c]);
            // QVariant finds an int 3 equal to a double 3.0, so the comparison above would miss a
            // cell read as the wrong number type.
            QCOMPARE(value.typeId(), slow.packet.rows[r][c].typeId());
        }
    // Trailing bytes are left to the map's decoding.
    QVERIFY(!decodeGetRecordsByColumn(encodeCbor(reply) + QByteArray(1, '\0')));
    // The rows are cleared before the fields, because a row with more cells than there are columns
    // is refused. This leaves first a reply with columns and no rows, then one with neither.
    reply.packet.rows.clear();
    QCOMPARE(encodeCbor(reply), QCborValue(encode(reply)).toCbor());
    reply.packet.fields.clear();
    QCOMPARE(encodeCbor(reply), QCborValue(encode(reply)).toCbor());
}

// The program writes an apply's changes straight to bytes: the same bytes as its map.
void MessagesTest::streamedApplyIsTheMapsBytes()
{
    ApplyUpdatesRequest request;
    request.id = 77;
    request.provider = QStringLiteral("dspItens");
    request.maxErrors = -1;
    // One change of each kind: i = 0 is an insert, 1 a modify and 2 a delete, with CODPRO 100, 101
    // and 102 to tell them apart. VAZIO is an empty text next to the null in QTD, two values that
    // both encoders must write alike.
    for (int i = 0; i < 3; ++i) {
        Change change;
        change.kind = i == 0 ? Change::Kind::Insert : i == 1 ? Change::Kind::Modify : Change::Kind::Delete;
        change.key = {{QStringLiteral("CODCOTACAO"), 5}, {QStringLiteral("CODPRO"), qlonglong(100 + i)}};
        change.values = {{QStringLiteral("PRECO"), 12.5},
                         {QStringLiteral("OBSERVACAO"), QStringLiteral("Preço à vista €")},
                         {QStringLiteral("QTD"), QVariant()},
                         {QStringLiteral("VAZIO"), QString()}};
        request.changes.append(change);
    }
    QCOMPARE(encodeCbor(request), QCborValue(encode(request)).toCbor());
    // The names have to match the key and values of the changes built above.
    const ChangeColumns columns({"CODCOTACAO", "CODPRO"}, {"PRECO", "OBSERVACAO", "QTD", "VAZIO"});
    // Sends one request down both routes: streamed bytes into the fast reader, and the map into
    // the general decoder. The general result is then turned into a ChangeList over the same
    // columns so the two can be compared cell by cell. A failed check returns only from this
    // lambda, though Qt Test still marks the test as failed.
    const auto readsLikeTheMap = [&columns](const ApplyUpdatesRequest &sent) {
        const QByteArray bytes = encodeCbor(sent);
        const std::optional<PlainApplyRequest> fast = readApply(bytes, columns);
        const ApplyUpdatesRequest slow = decodeApplyUpdatesRequest(encode(sent));
        QVERIFY(fast);
        QCOMPARE(fast->id, slow.id);
        QCOMPARE(fast->provider, slow.provider);
        QCOMPARE(fast->params, slow.params);
        // Types are compared separately, because equal numbers of different types count as equal
        // variants.
        for (const QString &name : slow.params.keys())
            QCOMPARE(fast->params.value(name).typeId(), slow.params.value(name).typeId());
        QCOMPARE(fast->maxErrors, slow.maxErrors);
        QCOMPARE(fast->tag, slow.tag);
        compareChanges(fast->changes, ChangeList::fromChanges(columns, slow.changes));
    };
    readsLikeTheMap(request);
    // The first pass had no params and no tag; this one has both, plus a change with neither key
    // nor values, so presence and absence are each compared.
    request.params = {{QStringLiteral("CODCOTACAO"), 5}};
    request.tag = QByteArray(16, 't');
    request.changes.append(Change{});
    QCOMPARE(encodeCbor(request), QCborValue(encode(request)).toCbor());
    readsLikeTheMap(request);
    // One extra byte after a complete message makes the fast reader decline the whole payload.
    QVERIFY(!readApply(encodeCbor(request) + QByteArray(1, '\0'), columns));
    // A date has no place in a message, so the streamed encoder must refuse it with the same code
    // that encodeValue() gives.
    request.changes = {Change{}};
    request.changes.first().values = {{QStringLiteral("X"), QVariant(QDate(2024, 1, 1))}};
    QCOMPARE(codeOf([&] { encodeCbor(request); }), QString::fromLatin1(ErrorCode::Internal));
}

void MessagesTest::streamedApplyReplyIsTheMapsBytes_data()
{
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QList<ChangeResult>>("results");
    const ChangeResult applied{ChangeResult::Status::Applied, QString()};
    // The 300 added characters push the message length past 255 bytes, and the accented letters
    // and the euro sign make it differ from the character count.
    const ChangeResult refused{
        ChangeResult::Status::Refused,
        QStringLiteral("Já existe um registro com essa chave (€ %1).").arg(QString(300, QLatin1Char('x')))};
    const ChangeResult skipped{ChangeResult::Status::Skipped, QString()};
    // The counts and the id cross each width of a CBOR head.
    QTest::newRow("none") << quint64(0) << QList<ChangeResult>();
    QTest::newRow("one refused") << quint64(23) << QList<ChangeResult>{refused};
    // 23 applied and 1 refused make 24 results, the first count that needs an extra byte; the id
    // of 24 does too.
    QTest::newRow("24") << quint64(24) << QList<ChangeResult>(23, applied) + QList<ChangeResult>{refused};
    // 255 and 1 make 256 results, the first count with a 2-byte length, while the id of 255 is the
    // last with a 1-byte one.
    QTest::newRow("256") << quint64(255) << QList<ChangeResult>(255, applied) + QList<ChangeResult>{skipped};
    // 69999 and 1 make 70000 results, past 65535, so the count needs 4 bytes, as does the id of
    // 65536.
    QTest::newRow("70000") << quint64(65536) << QList<ChangeResult>(69999, applied) + QList<ChangeResult>{refused};
    // QCborValue keeps integers as qint64, so this is the largest id that the map route can
    // represent.
    QTest::newRow("largest id") << quint64(std::numeric_limits<qint64>::max())
                                << QList<ChangeResult>{applied, refused, skipped, skipped};
}

void MessagesTest::streamedApplyReplyIsTheMapsBytes()
{
    QFETCH(quint64, id);
    QFETCH(QList<ChangeResult>, results);
    ApplyUpdatesReply reply;
    reply.id = id;
    reply.result.results = results;
    // The count is derived from the refused results alone; applied and skipped ones add nothing,
    // so the "none" row sends 0.
    for (const ChangeResult &r : results)
        reply.result.errorCount += r.status == ChangeResult::Status::Refused ? 1 : 0;
    QCOMPARE(encodeCbor(reply), QCborValue(encode(reply)).toCbor());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(MessagesTest)
#include "test_messages.moc"
