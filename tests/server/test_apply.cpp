// The server's own reading of an apply beside the general one, the key checks of an insert on
// tables of other shapes, and the stored results of tagged applies.
#include "ServerTestSupport.h"
#include "server/ApplyPayload.h"
#include "server/ApplyTags.h"

#include <QCborArray>
#include <QCborStreamWriter>
#include <QJsonDocument>
#include <QtEndian>

#include <cmath>
#include <functional>

using namespace servertest;
using cotacao::data::ApplyResult;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::server::ApplyPayload;
using cotacao::server::ChangeList;
using cotacao::server::ChangeValue;

namespace {

// What a payload should meet. Straight: readApplyPayload takes it and agrees with the general way.
// General: readApplyPayload gives nothing, yet the general way does not refuse it. Refused:
// neither takes it.
enum class Way { Straight, General, Refused };

const QString kItens = QStringLiteral("dspCotacaoFornecedorProd");

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// QCborMap keeps the order of insertion, and that order matters: the straight reader takes these
// keys in this sequence, while the row "maxErrors first" shows the same keys in another order
// going the general way.
QCborMap request(const QCborArray &changes, const QString &provider = kItens)
{
    return QCborMap{{s("op"), s("applyUpdates")},
                    {s("id"), 7},
                    {s("provider"), provider},
                    {s("maxErrors"), 0},
                    {s("changes"), changes}};
}

// Product 103 of quotation 9002 is already stored in the fixture's data, so an insert with the
// default key meets a duplicate.
QCborMap itemKey(int codPro = 103)
{
    return QCborMap{{s("CODCOTACAO"), 9002}, {s("CODPRO"), codPro}};
}

// The key is that of product 103 whatever the values say, so a test may send a CODPRO in the
// values that differs from the one in the key.
QCborMap insertOf(const QCborMap &values)
{
    return QCborMap{{s("kind"), s("insert")}, {s("key"), itemKey()}, {s("values"), values}};
}

QByteArray bytesOf(const QCborMap &map)
{
    return QCborValue(map).toCbor();
}

using ValuesWriter = std::function<void(QCborStreamWriter &)>;

// Inserts whose values maps are written by hand (for encodings a QCborMap cannot make).
QByteArray withValuesWritten(const QList<ValuesWriter> &changes)
{
    QByteArray out;
    QCborStreamWriter writer(&out);
    // The lengths are written ahead of the contents, so 5 must match the pairs that follow, and 3
    // those of each change. The keys come in the same order as in request(), so that only the
    // values maps can decide which way is taken.
    writer.startMap(5);
    writer.append(s("op"));
    writer.append(s("applyUpdates"));
    writer.append(s("id"));
    writer.append(7);
    writer.append(s("provider"));
    writer.append(kItens);
    writer.append(s("maxErrors"));
    writer.append(0);
    writer.append(s("changes"));
    writer.startArray(quint64(changes.size()));
    for (const ValuesWriter &values : changes) {
        writer.startMap(3);
        writer.append(s("kind"));
        writer.append(s("insert"));
        writer.append(s("key"));
        QCborValue(itemKey()).toCbor(writer);
        writer.append(s("values"));
        // The callback must write exactly one complete item, since it fills the third value
        // promised by startMap(3).
        values(writer);
        writer.endMap();
    }
    writer.endArray();
    writer.endMap();
    return out;
}

QByteArray withValuesWritten(const ValuesWriter &values)
{
    // The list type is spelt out because a bare {values} could choose this same overload again and
    // never end.
    return withValuesWritten(QList<ValuesWriter>{values});
}

// A values map of the names given, in order, each with the value 1.
ValuesWriter namesWritten(const QStringList &names)
{
    // The names are captured by copy, because the writer runs later, when the caller's temporary
    // list may be gone. Repeated names are written as they come, which the refusal rows rely on.
    return [names](QCborStreamWriter &w) {
        w.startMap(quint64(names.size()));
        for (const QString &name : names) {
            w.append(name);
            w.append(1);
        }
        w.endMap();
    };
}

// The general way, as the session takes it: the frame's map, its checks, the reduction.
Way readGenerally(const QByteArray &payload, ApplyPayload *out)
{
    QString code;
    QString message;
    const std::optional<QCborMap> map = cotacao::protocol::decodeFramePayload(payload, &code, &message);
    if (!map)
        return Way::Refused;
    try {
        const cotacao::protocol::ApplyUpdatesRequest decoded = cotacao::protocol::decodeApplyUpdatesRequest(*map);
        const std::optional<cotacao::server::ProviderId> provider = cotacao::server::providerByName(decoded.provider);
        // A request for an unknown provider or for Consultas decodes well but has no reduced form,
        // so *out stays as it was. The caller looks at it only after the straight reader has given
        // a payload.
        if (!provider || *provider == cotacao::server::ProviderId::Consultas)
            return Way::General;
        *out = cotacao::server::applyPayloadOf(decoded, *provider);
        return Way::General;
    } catch (const cotacao::protocol::RemoteError &) {
        // A request that breaks the protocol is reported by an exception, while a frame that
        // cannot be decoded came back empty above; both count as refused.
        return Way::Refused;
    }
}

void compareValues(const ChangeList &straight, const ChangeValue &a, const ChangeList &general, const ChangeValue &b)
{
    // A failed QCOMPARE leaves only this helper, not the calling test. It does keep the switch
    // below from reading b as a type it does not have.
    QCOMPARE(int(a.type), int(b.type));
    switch (a.type) {
    case ChangeValue::Type::Integer:
        QCOMPARE(a.integer, b.integer);
        break;
    case ChangeValue::Type::Double:
        QCOMPARE(a.number, b.number);
        // 0.0 and -0.0 compare equal, so the sign is checked apart; the row "negative zero"
        // depends on it.
        QCOMPARE(std::signbit(a.number), std::signbit(b.number));
        break;
    case ChangeValue::Type::Text:
        // Each text is fetched through the list its value came from, with its size given, so the
        // bytes are compared whole and not up to a terminator.
        QCOMPARE(QByteArray(straight.text(a), a.textSize), QByteArray(general.text(b), b.textSize));
        break;
    default:
        break;
    }
}

ApplyResult resultOf(const QList<ChangeResult> &results)
{
    ApplyResult result;
    result.results = results;
    // Only refusals count as errors. Three applied, one refused and five skipped give an
    // errorCount of 1.
    for (const ChangeResult &r : results)
        result.errorCount += r.status == ChangeResult::Status::Refused ? 1 : 0;
    return result;
}

} // namespace

// Lets Way travel in a test data column. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Way)

class ApplyTest : public QObject
{
    Q_OBJECT

private slots:
    void readsAsTheGeneralWay_data();
    void readsAsTheGeneralWay();
    void insertsFindTheKeyWhateverTheTable_data();
    void insertsFindTheKeyWhateverTheTable();
    void manyInsertsKeepTheirOrder_data();
    void manyInsertsKeepTheirOrder();
    void sameAnswerStraightOrTheGeneralWay();
    void taggedResultsAreKept_data();
    void taggedResultsAreKept();
    void taggedResultsOfEarlierVersionsAreRead();
};

void ApplyTest::readsAsTheGeneralWay_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Way>("way");

    // Built with the protocol's own encoder instead of by hand, with a tag and params, so this row
    // fails if the encoder's form ever stops being the one the straight reader takes.
    cotacao::protocol::ApplyUpdatesRequest program;
    program.id = 12;
    program.provider = kItens;
    program.tag = QByteArray(16, 't');
    program.params = {{s("CodCotacao"), 9002}};
    for (Change::Kind kind : {Change::Kind::Insert, Change::Kind::Modify, Change::Kind::Delete}) {
        Change change;
        change.kind = kind;
        change.key = {{s("CODCOTACAO"), 9002}, {s("CODPRO"), 103}};
        // A delete carries no values, so the payload also covers a change where they are empty.
        if (kind != Change::Kind::Delete)
            change.values = {{s("CODCOTACAO"), 9002},       {s("CODPRO"), 103},  {s("QTD"), 2}, {s("PRECO"), 12.5},
                             {s("OBSERVACAO"), QVariant()}, {s("CNA"), s("C-1")}};
        program.changes.append(change);
    }
    QTest::newRow("the program's form") << cotacao::protocol::encodeCbor(program) << Way::Straight;
    QCborMap withBoth = request(QCborArray{insertOf(QCborMap{{s("QTD"), 1}})});
    withBoth.insert(s("params"), QCborMap{{s("CodCotacao"), 9002}, {s("Outro"), s("ã")}});
    withBoth.insert(s("tag"), QByteArray(16, 'x'));
    // Inserted after maxErrors and changes: the order the general way accepts, not the plain one.
    QTest::newRow("params after changes") << bytesOf(withBoth) << Way::General;

    const auto straight = [](const char *name, const QCborMap &values) {
        QTest::newRow(name) << bytesOf(request(QCborArray{insertOf(values)})) << Way::Straight;
    };
    straight("names in any case", {{s("codcotacao"), 9002}, {s("CodPro"), 104}, {s("qtd"), 2}, {s("pReCo"), 1.5}});
    straight("columns not written",
             {{s("CODPROFABR"), s("X")}, {s("DESFABR"), QCborValue(nullptr)}, {s("CNA"), 7}, {s("QTD"), 1}});
    // A wrong type does not stop the reading. It is judged later, for its change alone, as in
    // manyInsertsKeepTheirOrder, where a text in PRECO refuses change 100 and the others go on.
    straight("wrong types", {{s("PRECO"), s("10")}, {s("QTD"), 2.5}, {s("OBSERVACAO"), 5}, {s("CODPRO"), 103.5}});
    straight("texts beyond ASCII", {{s("OBSERVACAO"), s("Preço à vista € \U0001F600")}, {s("CNA"), s("ç")}});
    // Both ends of the signed 32-bit range must still be read straight; a whole number beyond it,
    // such as the 2^40 further down, is refused.
    straight("integer limits", {{s("QTD"), 2147483647}, {s("CODPRO"), qint64(-2147483648LL)}});
    straight("nulls and empty texts",
             {{s("OBSERVACAO"), s("")}, {s("PRECO"), QCborValue(nullptr)}, {s("QTD"), QCborValue(nullptr)}});
    straight("negative zero", {{s("PRECO"), -0.0}});
    QTest::newRow("no values") << bytesOf(request(QCborArray{QCborMap{{s("kind"), s("delete")}, {s("key"), itemKey()}}}))
                               << Way::Straight;
    QTest::newRow("no changes") << bytesOf(request(QCborArray{})) << Way::Straight;
    QTest::newRow("provider in capitals") << bytesOf(request(QCborArray{insertOf({})}, kItens.toUpper())) << Way::Straight;
    // The key of an offer has three columns instead of two, so this row exercises another split
    // between key and values within each change.
    QTest::newRow("offers") << bytesOf(
        request(QCborArray{QCborMap{{s("kind"), s("insert")},
                                    {s("key"), QCborMap{{s("CODCOTACAO"), 9002}, {s("CODPRO"), 103}, {s("CODOFERTA"), 4}}},
                                    {s("values"), QCborMap{{s("CODPROFABR"), s("X1")},
                                                           {s("FABRICANTE"), s("Bosch")},
                                                           {s("VALOR"), 2.0},
                                                           {s("ESTOQUE"), 3},
                                                           {s("QTD"), 9}}}}},
                s("dspCotacaoOferta")))
                            << Way::Straight;
    QTest::newRow("half and single floats") << withValuesWritten([](QCborStreamWriter &w) {
        w.startMap(2);
        w.append(s("PRECO"));
        // 1.5 is exact in half precision, but 0.1f widens to about 0.100000001490116, so both
        // readers must widen it in the same way to agree.
        w.append(qfloat16(1.5));
        w.append(s("QTD"));
        w.append(0.1f);
        w.endMap();
    }) << Way::Straight;

    // Each change's names are compared with the change's before: what differs is checked afresh.
    QTest::newRow("names as before") << withValuesWritten({namesWritten({s("CNA"), s("QTD")}),
                                                           namesWritten({s("CNA"), s("QTD"), s("Preco")}),
                                                           namesWritten({s("Preco")}), namesWritten({s("CNA"), s("QTD")})})
                                     << Way::Straight;
    // The first name matches the previous change and the second does not. The repeat of QTD must
    // still be found, although the match with the earlier names broke off in between.
    QTest::newRow("names as before, then repeated")
        << withValuesWritten({namesWritten({s("QTD"), s("PRECO")}), namesWritten({s("QTD"), s("QTD")})}) << Way::Refused;
    QTest::newRow("names as before, then one repeated later") << withValuesWritten(
        {namesWritten({s("QTD"), s("PRECO"), s("CNA")}), namesWritten({s("QTD"), s("PRECO"), s("QTD")})})
                                                              << Way::Refused;
    // QTD and qtd are different keys in CBOR, so the general way accepts the map, but they name
    // one column. The straight reader must notice that and step back.
    QTest::newRow("names as before, then another spelling")
        << withValuesWritten({namesWritten({s("QTD"), s("PRECO")}), namesWritten({s("QTD"), s("qtd")})}) << Way::General;
    QTest::newRow("names as before, then beyond ASCII")
        << withValuesWritten({namesWritten({s("QTD"), s("PRECO")}), namesWritten({s("QTD"), s("PREÇO")})}) << Way::General;
    QTest::newRow("names as before, then empty")
        << withValuesWritten({namesWritten({s("QTD")}), namesWritten({s("QTD"), s("")})}) << Way::Refused;

    // Valid, but left to the general way.
    const auto general = [](const char *name, const QCborMap &values) {
        QTest::newRow(name) << bytesOf(request(QCborArray{insertOf(values)})) << Way::General;
    };
    // With two spellings of one column somebody has to decide which value counts; the straight
    // reader leaves that to the general way.
    general("a column twice", {{s("PRECO"), 1.0}, {s("preco"), 2.0}});
    general("a key column twice", {{s("CODPRO"), 104}, {s("CodPro"), 105}});
    general("a name beyond ASCII", {{s("PREÇO"), 1.0}});
    // Decoders may take a leading U+FEFF as a byte order mark and not as text, so the straight
    // reader hands such a text over instead of risking a different result.
    general("a byte order mark", {{s("OBSERVACAO"), QString(QChar(0xFEFF)) + s("abc")}});
    QTest::newRow("values before key") << bytesOf(
        request(QCborArray{QCborMap{{s("kind"), s("insert")}, {s("values"), QCborMap{}}, {s("key"), itemKey()}}}))
                                       << Way::General;
    QCborMap extra = request(QCborArray{insertOf({})});
    extra.insert(s("extra"), 1);
    QTest::newRow("a key of a later version") << bytesOf(extra) << Way::General;
    QTest::newRow("maxErrors first") << bytesOf(QCborMap{{s("maxErrors"), 0},
                                                         {s("op"), s("applyUpdates")},
                                                         {s("id"), 7},
                                                         {s("provider"), kItens},
                                                         {s("changes"), QCborArray{}}})
                                     << Way::General;
    // startMap() without a count writes an indefinite length, closed by a break byte. This is
    // valid CBOR that a QCborMap does not produce when encoded.
    QTest::newRow("indefinite lengths") << withValuesWritten([](QCborStreamWriter &w) {
        w.startMap();
        w.append(s("QTD"));
        w.append(1);
        w.endMap();
    }) << Way::General;
    // For this provider and the unknown one below, readGenerally returns before it fills its
    // payload. These rows therefore check only that the straight reader declines.
    QTest::newRow("dspConsultas") << bytesOf(request(QCborArray{}, s("dspConsultas"))) << Way::General;
    QTest::newRow("unknown provider") << bytesOf(request(QCborArray{}, s("dspOutro"))) << Way::General;

    // Refused by the general way: never read straight.
    const auto refused = [](const char *name, const QCborMap &values) {
        QTest::newRow(name) << bytesOf(request(QCborArray{insertOf(values)})) << Way::Refused;
    };
    refused("value as bytes", {{s("PRECO"), QByteArray("1")}});
    refused("value infinite", {{s("PRECO"), qInf()}});
    refused("value not a number", {{s("PRECO"), qQNaN()}});
    refused("value beyond 32 bits", {{s("CNA"), qint64(1) << 40}});
    refused("value true", {{s("QTD"), true}});
    refused("value a map", {{s("QTD"), QCborMap{}}});
    refused("value tagged", {{s("QTD"), QCborValue(QCborTag(1), 5)}});
    refused("empty name", {{s(""), 1}});
    refused("name not text", {{1, 2}});
    // Inserting a key twice into a QCborMap replaces its value, so a repeated name can only be
    // made by hand.
    QTest::newRow("name repeated") << withValuesWritten([](QCborStreamWriter &w) {
        w.startMap(2);
        w.append(s("QTD"));
        w.append(1);
        w.append(s("QTD"));
        w.append(2);
        w.endMap();
    }) << Way::Refused;
    // C3 opens a two-byte sequence, but 28 is a plain parenthesis and no continuation byte.
    // appendTextString passes the bytes on as they are.
    QTest::newRow("text not UTF-8") << withValuesWritten([](QCborStreamWriter &w) {
        w.startMap(1);
        w.append(s("OBSERVACAO"));
        w.appendTextString("\xC3\x28", 2);
        w.endMap();
    }) << Way::Refused;
    // C0 AF spells the slash, 2F, in two bytes. UTF-8 allows only the shortest form, so it has to
    // be refused even though the bits would decode.
    QTest::newRow("overlong UTF-8") << withValuesWritten([](QCborStreamWriter &w) {
        w.startMap(1);
        w.append(s("OBSERVACAO"));
        w.appendTextString("\xC0\xAF", 2);
        w.endMap();
    }) << Way::Refused;
    QTest::newRow("kind unknown") << bytesOf(request(QCborArray{QCborMap{{s("kind"), s("upsert")}, {s("key"), itemKey()}}}))
                                  << Way::Refused;
    QTest::newRow("key missing") << bytesOf(
        request(QCborArray{QCborMap{{s("kind"), s("insert")}, {s("values"), itemKey()}}}))
                                 << Way::Refused;
    QTest::newRow("values an array") << bytesOf(
        request(QCborArray{QCborMap{{s("kind"), s("insert")}, {s("key"), itemKey()}, {s("values"), QCborArray{}}}}))
                                     << Way::Refused;
    QTest::newRow("change not a map") << bytesOf(request(QCborArray{1})) << Way::Refused;
    // One byte short of the 16 that the accepted tags above have.
    QCborMap shortTag = request(QCborArray{});
    shortTag.insert(s("tag"), QByteArray(15, 't'));
    QTest::newRow("tag short") << bytesOf(shortTag) << Way::Refused;
    QCborMap negativeId = request(QCborArray{});
    negativeId.insert(s("id"), -1);
    QTest::newRow("id negative") << bytesOf(negativeId) << Way::Refused;
    // -1 is valid and means no limit, so -2 is the first value below the range.
    QCborMap lowMaxErrors = request(QCborArray{});
    lowMaxErrors.insert(s("maxErrors"), -2);
    QTest::newRow("maxErrors below -1") << bytesOf(lowMaxErrors) << Way::Refused;
    QCborMap emptyProvider = request(QCborArray{});
    emptyProvider.insert(s("provider"), s(""));
    QTest::newRow("provider empty") << bytesOf(emptyProvider) << Way::Refused;
    const QByteArray plain = bytesOf(request(QCborArray{insertOf({{s("QTD"), 1}})}));
    // The request must end exactly where the payload does: one byte after it is as wrong as one
    // byte missing.
    QTest::newRow("a byte more") << plain + QByteArray(1, '\0') << Way::Refused;
    QTest::newRow("cut short") << plain.chopped(1) << Way::Refused;
}

void ApplyTest::readsAsTheGeneralWay()
{
    QFETCH(QByteArray, payload);
    QFETCH(Way, way);
    ApplyPayload general;
    const Way generalWay = readGenerally(payload, &general);
    // readGenerally never answers Straight, so only refusal or no refusal can be compared here. It
    // also keeps the rows honest: a payload marked General must not be refused.
    QCOMPARE(generalWay == Way::Refused, way == Way::Refused);
    const std::optional<ApplyPayload> straight = cotacao::server::readApplyPayload(payload);
    QCOMPARE(straight.has_value(), way == Way::Straight);
    // Rows marked General or Refused end here, since there is no second payload to compare.
    if (!straight)
        return;
    QCOMPARE(straight->id, general.id);
    QCOMPARE(straight->provider, general.provider);
    QCOMPARE(int(straight->request.provider), int(general.request.provider));
    QCOMPARE(straight->request.maxErrors, general.request.maxErrors);
    QCOMPARE(straight->request.tag, general.request.tag);
    const ChangeList &a = straight->request.changes;
    const ChangeList &b = general.request.changes;
    QCOMPARE(a.size(), b.size());
    // Each change takes up stride() values, the first keyCount() of them being the key, so the
    // loops below cover all of them only if both lists have the same shape.
    QCOMPARE(a.stride(), b.stride());
    for (qsizetype c = 0; c < a.size(); ++c) {
        QCOMPARE(a.kind(c), b.kind(c));
        for (qsizetype k = 0; k < a.keyCount(); ++k)
            compareValues(a, a.keyValue(c, k), b, b.keyValue(c, k));
        for (qsizetype v = 0; v < a.stride() - a.keyCount(); ++v)
            compareValues(a, a.value(c, v), b, b.value(c, v));
    }
}

void ApplyTest::insertsFindTheKeyWhateverTheTable_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QStringList>("table"); // the statements that shape CotacaoFornecedorProd
    QTest::addColumn<bool>("checked");      // a CHECK refuses Qtd 0
    // The rows are set aside in Copia, the table is made again in its new shape and the rows go
    // back. CREATE TABLE AS copies no keys or constraints. The statements in after come last and
    // find the table filled.
    const auto reshaped = [](const QString &create, const QStringList &after = {}) {
        return QStringList{s("CREATE TABLE Copia AS SELECT * FROM CotacaoFornecedorProd"),
                           s("DROP TABLE CotacaoFornecedorProd"), create,
                           s("INSERT INTO CotacaoFornecedorProd SELECT * FROM Copia"), s("DROP TABLE Copia")}
             + after;
    };
    // SELECT * copies by position, so these columns must keep the number and order of those in the
    // fixture's table.
    const QString columns = s("CodCotacao INTEGER NOT NULL, CodPro INTEGER NOT NULL, Qtd INTEGER, Preco DOUBLE PRECISION, "
                              "Observacao VARCHAR(200)");
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const auto row = [&](const char *name, const QStringList &table, bool checked) {
            QTest::addRow("%s/%s", engineName(engine), name) << engine << table << checked;
        };
        // No statements: the fixture's table stays with the key it was made with.
        row("primary key", {}, false);
        row("no key at all", reshaped(s("CREATE TABLE CotacaoFornecedorProd (%1)").arg(columns)), false);
        // The index lists the key columns in the reverse order. It still makes the pair unique, so
        // the server must not count on the order CodCotacao, CodPro.
        row("unique index",
            reshaped(s("CREATE TABLE CotacaoFornecedorProd (%1)").arg(columns),
                     {s("CREATE UNIQUE INDEX UX_Itens ON CotacaoFornecedorProd (CodPro, CodCotacao)")}),
            false);
        // This index forbids nothing: two rows may have the same CodPro. A duplicate key must be
        // found without any help from a constraint.
        row("index of one key column",
            reshaped(s("CREATE TABLE CotacaoFornecedorProd (%1)").arg(columns),
                     {s("CREATE INDEX IX_Itens ON CotacaoFornecedorProd (CodPro)")}),
            false);
        row("a check beside the key",
            reshaped(s("CREATE TABLE CotacaoFornecedorProd (%1, CHECK (Qtd > 0), PRIMARY KEY (CodCotacao, CodPro))")
                         .arg(columns)),
            true);
        // ON CONFLICT REPLACE exists only in SQLite. Under it an insert of a stored key succeeds
        // and replaces the old row, so waiting for the database to complain would lose data.
        if (engine == Engine::Sqlite)
            row("key that replaces",
                reshaped(s("CREATE TABLE CotacaoFornecedorProd (%1, PRIMARY KEY (CodCotacao, CodPro) ON CONFLICT REPLACE)")
                             .arg(columns)),
                false);
    }
}

void ApplyTest::insertsFindTheKeyWhateverTheTable()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, table);
    QFETCH(bool, checked);
    ServerFixture server;
    ServerFixture::Options options;
    options.engine = engine;
    options.sql = table;
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    const auto insert = [](int codPro, int qtd) {
        const QVariantMap values{{s("CODCOTACAO"), 9002}, {s("CODPRO"), codPro}, {s("QTD"), qtd}, {s("PRECO"), 2.5}};
        return change(Change::Kind::Insert, values, values);
    };
    const QString stored = s("SELECT Qtd, Preco FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 AND CodPro = 103");
    const QList<QVariantList> before = server.query(stored);
    QCOMPARE(before.size(), 1);

    // maxErrors is -1, so all six are tried. 103 is stored beforehand, while the second 990
    // repeats a row made by this same apply. 991 breaks only the check, and the second 103 breaks
    // both key and check.
    const ApplyResult result = apply(
        *connection, kItens,
        {insert(103, 5), insert(990, 1), insert(990, 2), insert(991, 0), insert(103, 0), insert(992, 3)}, {}, -1);
    const QString duplicate103 = s("Já existe um registro com essa chave (CODCOTACAO 9002, CODPRO 103).");
    const QString duplicate990 = s("Já existe um registro com essa chave (CODCOTACAO 9002, CODPRO 990).");
    QCOMPARE(result.results.size(), 6);
    QCOMPARE(result.results.at(0).message, duplicate103);
    QCOMPARE(result.results.at(1).status, ChangeResult::Status::Applied);
    QCOMPARE(result.results.at(2).message, duplicate990);
    if (checked) {
        QCOMPARE(result.results.at(3).status, ChangeResult::Status::Refused);
        QVERIFY2(result.results.at(3).message.startsWith(s("Erro do banco de dados: ")),
                 qPrintable(result.results.at(3).message));
    } else {
        QCOMPARE(result.results.at(3).status, ChangeResult::Status::Applied);
    }
    // A key already there is what is said, even of a row the check would refuse too.
    QCOMPARE(result.results.at(4).message, duplicate103);
    QCOMPARE(result.results.at(5).status, ChangeResult::Status::Applied);
    // Changes 0, 2 and 4 are refused for their key in every shape; the check adds change 3.
    QCOMPARE(result.errorCount, checked ? 4 : 3);

    // The stored row must keep its old Qtd and Preco, not the 5 and 2.5 of the refused insert,
    // which is what a key that replaces would leave.
    QCOMPARE(server.query(stored), before);
    QCOMPARE(
        server.scalar(s("SELECT count(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 AND CodPro = 990")).toInt(), 1);
    // Qtd 1 shows that the first insert of 990 stayed and the refused second one, with Qtd 2, did
    // not overwrite it.
    QCOMPARE(server.scalar(s("SELECT Qtd FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 AND CodPro = 990")).toInt(), 1);
    QCOMPARE(
        server.scalar(s("SELECT count(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 AND CodPro = 991")).toInt(),
        checked ? 0 : 1);
}

void ApplyTest::manyInsertsKeepTheirOrder_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("maxErrors");
    // The limits are chosen to stop at different places: -1 never stops, 0 stops at the first
    // refusal and 2 at the third.
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (int maxErrors : {-1, 0, 2}) {
            QTest::addRow("%s/maxErrors %d", engineName(engine), maxErrors) << engine << maxErrors;
        }
}

// Enough inserts to be written several rows a statement where the engine allows it, with a
// refusal of each kind among them: every change gets its own answer, in order, as if alone.
void ApplyTest::manyInsertsKeepTheirOrder()
{
    QFETCH(Engine, engine);
    QFETCH(int, maxErrors);
    ServerFixture server;
    ServerFixture::Options options;
    options.engine = engine;
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    constexpr int kCount = 170;
    // Change 40 repeats a row stored beforehand. Change 169 repeats the one of change 10 (5000 +
    // 10), so it is refused only if rows written earlier in the same apply are seen, however they
    // were grouped.
    const QMap<int, QString> refusals{
        {40, s("Já existe um registro com essa chave (CODCOTACAO 9002, CODPRO 103).")},
        {100, s("O valor de Preco deve ser um número.")},
        {101, s("Falta o valor de CODPRO para identificar o registro.")},
        {169, s("Já existe um registro com essa chave (CODCOTACAO 9002, CODPRO 5010).")},
    };
    QList<Change> changes;
    for (int i = 0; i < kCount; ++i) {
        // CodPro and Qtd both follow from i, so a stored row tells which change made it: change 3
        // gives product 5003 with Qtd 4.
        QVariantMap values{{s("CODCOTACAO"), 9002}, {s("CODPRO"), 5000 + i}, {s("QTD"), i + 1}, {s("PRECO"), i * 0.5}};
        if (i == 40)
            values.insert(s("CODPRO"), 103);
        if (i == 100)
            values.insert(s("PRECO"), s("caro"));
        if (i == 101)
            values.remove(s("CODPRO"));
        if (i == 169)
            values.insert(s("CODPRO"), 5010);
        // Change 101 gets an empty key besides losing CODPRO from its values, so the product
        // cannot be found in either place.
        changes.append(change(Change::Kind::Insert, i == 101 ? QVariantMap{} : values, values));
    }
    const ApplyResult result = apply(*connection, kItens, changes, {}, maxErrors);
    QCOMPARE(result.results.size(), kCount);
    int refused = 0;
    bool stopped = false;
    QList<int> stored;
    for (int i = 0; i < kCount; ++i) {
        const ChangeResult &r = result.results.at(i);
        const QByteArray where = QByteArray::number(i);
        if (stopped) {
            QVERIFY2(r.status == ChangeResult::Status::Skipped, where.constData());
        } else if (refusals.contains(i)) {
            QVERIFY2(r.status == ChangeResult::Status::Refused, where.constData());
            QCOMPARE(r.message, refusals.value(i));
            ++refused;
            // The limit is how many refusals are tolerated, so the apply stops on the one after
            // it. With 0 that is change 40; with 2 it is change 101, the third refusal, and
            // changes 102 to 169 are skipped.
            stopped = maxErrors >= 0 && refused > maxErrors;
        } else {
            QVERIFY2(r.status == ChangeResult::Status::Applied, where.constData());
            stored.append(5000 + i);
        }
    }
    QCOMPARE(result.errorCount, refused);
    QList<int> rows;
    for (const QVariantList &row : server.query(s("SELECT CodPro, Qtd FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 "
                                                  "AND CodPro >= 5000 ORDER BY CodPro"))) {
        rows.append(row.at(0).toInt());
        // Checks that each product kept the Qtd of its own change, which a mix-up of values
        // between rows written together would break.
        QCOMPARE(row.at(1).toInt(), row.at(0).toInt() - 5000 + 1);
    }
    // Rows applied before the stop are kept. With 0 these are the 40 products 5000 to 5039, with 2
    // there are 99, and with -1 there are 166, the 170 less four refusals.
    QCOMPARE(rows, stored);
}

// The same changes sent in the plain form and in a form only the general way reads get the
// same answer and leave the same rows.
void ApplyTest::sameAnswerStraightOrTheGeneralWay()
{
    // The changes build on each other: the second creates product 995, and the later ones try to
    // alter it in ways that are mostly refused. Their order therefore matters to the expected
    // answers below.
    const QCborArray changes{
        insertOf({{s("CODCOTACAO"), 9002}, {s("CODPRO"), 103}, {s("QTD"), 1}, {s("PRECO"), 1.0}}),
        QCborMap{{s("kind"), s("insert")},
                 {s("key"), itemKey(995)},
                 {s("values"),
                  QCborMap{{s("qtd"), 4}, {s("Preco"), 2.5}, {s("OBSERVACAO"), s("Entrega já")}, {s("CNA"), s("x")}}}},
        QCborMap{{s("kind"), s("modify")}, {s("key"), itemKey(995)}, {s("values"), QCborMap{{s("PRECO"), s("caro")}}}},
        QCborMap{{s("kind"), s("modify")},
                 {s("key"), itemKey(995)},
                 {s("values"), QCborMap{{s("PRECO"), 3.0}, {s("QTD"), QCborValue(nullptr)}}}},
        QCborMap{{s("kind"), s("modify")}, {s("key"), itemKey(995)}, {s("values"), QCborMap{{s("CODPRO"), 996}}}},
        QCborMap{{s("kind"), s("delete")}, {s("key"), itemKey(4242)}},
        QCborMap{{s("kind"), s("modify")},
                 {s("key"), itemKey(995)},
                 {s("values"), QCborMap{{s("OBSERVACAO"), QString(201, u'x')}}}},
        QCborMap{{s("kind"), s("modify")}, {s("key"), itemKey(995)}, {s("values"), QCborMap{{s("PRECO"), 7.5}}}},
        QCborMap{{s("kind"), s("delete")}, {s("key"), QCborMap{{s("CODCOTACAO"), 9002}}}},
    };
    QCborMap plain = request(changes);
    // insert() on a key already there changes its value in place, so the order stays the plain
    // one. -1 lets the apply go on past the first change, which is refused.
    plain.insert(s("maxErrors"), -1);
    QCborMap general = plain;
    general.insert(s("extra"), true); // a later version's key: read the general way
    // Makes sure that the two requests really take different ways; otherwise the comparison below
    // would prove nothing.
    QVERIFY(cotacao::server::readApplyPayload(bytesOf(plain)));
    QVERIFY(!cotacao::server::readApplyPayload(bytesOf(general)));

    QList<QByteArray> replies;
    QList<QList<QVariantList>> rows;
    ApplyResult result;
    // Each form gets a server of its own, as the second run would otherwise find the rows left by
    // the first.
    for (const QCborMap &sent : {plain, general}) {
        ServerFixture server;
        SERVERTEST_START(server, ServerFixture::Options());
        RawClient client(server.port());
        QCOMPARE(client.login(client.hello()).value(s("ok")).toBool(), true);
        const QCborMap reply = client.call(sent);
        QCOMPARE(reply.value(s("ok")).toBool(), true);
        // Overwritten in each round, so the last reply remains. It can speak for both, because the
        // replies are compared as bytes first.
        result = cotacao::protocol::decodeApplyUpdatesReply(reply).result;
        QCborMap withoutId = reply;
        withoutId.remove(s("id"));
        replies.append(QCborValue(withoutId).toCbor());
        rows.append(
            server.query(s("SELECT CodPro, Qtd, Preco, Observacao FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 "
                           "ORDER BY CodPro")));
    }
    QCOMPARE(replies.at(0), replies.at(1));
    QCOMPARE(rows.at(0), rows.at(1));
    QList<bool> applied;
    for (const ChangeResult &r : result.results)
        applied.append(r.status == ChangeResult::Status::Applied);
    // Only the insert of 995 and the change of its price to 7.5 go through. Refused are the stored
    // key, the price as text, the null QTD, the changed CODPRO, the absent 4242, the 201
    // characters and the delete with half a key. The extra parentheses keep the commas from
    // splitting the macro's arguments.
    QCOMPARE(applied, (QList<bool>{false, true, false, false, false, false, false, true, false}));
    QCOMPARE(result.errorCount, 7);
}

void ApplyTest::taggedResultsAreKept_data()
{
    QTest::addColumn<ApplyResult>("result");
    const ChangeResult applied{ChangeResult::Status::Applied, QString()};
    const ChangeResult skipped{ChangeResult::Status::Skipped, QString()};
    const auto refused = [](const char *message) { return ChangeResult{ChangeResult::Status::Refused, s(message)}; };
    QTest::newRow("nothing") << resultOf({});
    // With one entry for each change this would be far over the 200 characters allowed below, so
    // equal neighbours must be stored together.
    QTest::newRow("all applied") << resultOf(QList<ChangeResult>(10000, applied));
    // The quotes, the line break and the accent in the message must survive the escaping of JSON.
    QTest::newRow("stopped") << resultOf(QList<ChangeResult>(3, applied)
                                         + QList<ChangeResult>{refused("Já existe \"um\"\n")}
                                         + QList<ChangeResult>(5, skipped));
    QTest::newRow("applied then skipped") << resultOf(QList<ChangeResult>(2, applied) + QList<ChangeResult>(3, skipped));
    // Neighbouring refusals with the same message, with another message and with an applied change
    // between them: joining them must not lose a message or move it to another change.
    QTest::newRow("refusals in a row") << resultOf({refused("a"), refused("a"), refused("b"), applied, refused("a")});
}

void ApplyTest::taggedResultsAreKept()
{
    QFETCH(ApplyResult, result);
    const QString stored = cotacao::server::encodeApplyResult(result);
    // The length must depend on how often the status or message changes, not on the number of
    // changes: even 10000 applied ones have to fit.
    QVERIFY2(stored.size() < 200, qPrintable(stored));
    // Compact JSON as Qt writes it, whichever way it was made.
    QCOMPARE(QString::fromUtf8(QJsonDocument::fromJson(stored.toUtf8()).toJson(QJsonDocument::Compact)), stored);
    const std::optional<ApplyResult> read = cotacao::server::decodeApplyResult(stored);
    QVERIFY(read);
    QCOMPARE(read->errorCount, result.errorCount);
    QCOMPARE(read->results.size(), result.results.size());
    for (qsizetype i = 0; i < result.results.size(); ++i) {
        QCOMPARE(read->results.at(i).status, result.results.at(i).status);
        QCOMPARE(read->results.at(i).message, result.results.at(i).message);
    }
}

void ApplyTest::taggedResultsOfEarlierVersionsAreRead()
{
    // The earlier form has one pair for each change, of a status number and a message: 1 is
    // refused and 2 is skipped. Such text must stay readable beside the shorter form that
    // encodeApplyResult writes.
    const std::optional<ApplyResult> earlier = cotacao::server::decodeApplyResult(
        s(R"({"errorCount":1,"results":[[0,""],[1,"Já existe"],[2,""]]})"));
    QVERIFY(earlier);
    QCOMPARE(earlier->errorCount, 1);
    QCOMPARE(earlier->results.size(), 3);
    QCOMPARE(earlier->results.at(1).status, ChangeResult::Status::Refused);
    QCOMPARE(earlier->results.at(1).message, s("Já existe"));
    QCOMPARE(earlier->results.at(2).status, ChangeResult::Status::Skipped);
    // Numbers outside what either form allows, an array where an object belongs, and text that is
    // no JSON must all give nothing, and not a result read in part.
    for (const char *broken : {R"({"errorCount":0,"results":[[7,""]]})", R"({"errorCount":0,"runs":[[0,0]]})",
                               R"({"errorCount":0,"runs":[[3,1]]})", R"([1,2])", "not json"})
        QVERIFY2(!cotacao::server::decodeApplyResult(s(broken)), broken);
}

// QTEST_GUILESS_MAIN sets up a QCoreApplication, whose event loop serves network code without a
// display. The moc output follows because ApplyTest is declared in this source.
QTEST_GUILESS_MAIN(ApplyTest)
#include "test_apply.moc"
