/*
 * Checks how the server answers reads and applies on the quotation item and offer providers, with
 * SQLite and PostgreSQL behind it. A test function builds its own ServerFixture, connects as a
 * supplier, sends requests through records() and apply(), then looks at the tables with direct
 * SQL, so a reply and what was really stored are checked apart. The fixture is a local variable,
 * so tests share no server, but the steps inside one test build on each other and can't be
 * reordered. Expected numbers and texts come from the fixture's data, and changing that data means
 * changing them here.
 */
#include "ServerTestSupport.h"

using namespace servertest;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::data::FieldType;

namespace {

const QString kItens = QStringLiteral("dspCotacaoFornecedorProd");
const QString kOfertas = QStringLiteral("dspCotacaoOferta");
// Compared whole, as the answer to a modify or a delete whose key matches no row.
const QString kNotFound = QStringLiteral("Registro não encontrado ou alterado por outro usuário.");

// Names the two columns that identify an item. Inserts also start their value map from it, since a
// new row has to carry its key among its values.
QVariantMap itemKey(int codCotacao, int codPro)
{
    return {{QStringLiteral("CODCOTACAO"), codCotacao}, {QStringLiteral("CODPRO"), codPro}};
}

// An offer needs CODOFERTA besides the item's key, because one product of a quotation can have
// several offers: product 103 of 9002 has offer 1 and is given offer 3 below.
QVariantMap offerKey(int codCotacao, int codPro, int codOferta)
{
    return {{QStringLiteral("CODCOTACAO"), codCotacao},
            {QStringLiteral("CODPRO"), codPro},
            {QStringLiteral("CODOFERTA"), codOferta}};
}

QVariant price(ServerFixture &server, int codCotacao, int codPro)
{
    return server.scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = $1 AND CodPro = $2"),
                         {codCotacao, codPro});
}

// Keeps the order of the results, one status for each. Comparing the whole list therefore also
// checks that no change was left without an answer.
QList<ChangeResult::Status> statuses(const cotacao::data::ApplyResult &result)
{
    QList<ChangeResult::Status> out;
    for (const ChangeResult &r : result.results)
        out.append(r.status);
    return out;
}

// Writes the packet's fields as one line, so a single comparison covers their order, names, types,
// sizes and required flags. A required text of 20 characters named CODPROFABR becomes
// "CODPROFABR:t:20!". Any type other than Integer and Float is shown as t.
QString fieldsText(const cotacao::data::DataPacket &packet)
{
    QStringList parts;
    for (const cotacao::data::FieldDef &f : packet.fields)
        parts.append(QStringLiteral("%1:%2:%3%4")
                         .arg(f.name)
                         .arg(QLatin1String(f.type == FieldType::Integer ? "i"
                                            : f.type == FieldType::Float ? "f"
                                                                         : "t"))
                         .arg(f.size)
                         .arg(QLatin1String(f.required ? "!" : "")));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot named with _data first to fill the
// table of rows. The test then runs once per row, so a new test that needs an engine must have its
// _data slot too.
class ProvidersTest final : public QObject
{
    Q_OBJECT

private slots:
    void itemsAreReadWithTheirProducts_data() { engines(); }
    void itemsAreReadWithTheirProducts();
    void offersAreRead_data() { engines(); }
    void offersAreRead();
    void onlyOwnQuotationsAreRead_data() { engines(); }
    void onlyOwnQuotationsAreRead();
    void itemChangesOfEveryKind_data() { engines(); }
    void itemChangesOfEveryKind();
    void offerChanges_data() { engines(); }
    void offerChanges();
    void applyStopsAtTheFirstRefusal_data() { engines(); }
    void applyStopsAtTheFirstRefusal();
    void refusedChanges_data();
    void refusedChanges();
    void taggedApplyIsAnsweredOnce_data() { engines(); }
    void taggedApplyIsAnsweredOnce();
    void tagsOfAnEarlierServerAreKept_data() { engines(); }
    void tagsOfAnEarlierServerAreKept();
    // Has no _data slot, so it runs once, on the fixture's default options.
    void providerMisuse();

private:
    // Kept out of the slots, or Qt Test would run it as a test of its own. The column has to exist
    // before rows are added, and its name must be the one QFETCH uses.
    static void engines()
    {
        QTest::addColumn<Engine>("engine");
        addEngineRows();
    }
};

void ProvidersTest::itemsAreReadWithTheirProducts()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket items = records(*connection, kItens, 9002);
    // The first five fields are the item's own; the four after them describe the product and
    // aren't required. Numbers have size 0, texts their greatest length.
    QCOMPARE(fieldsText(items), QStringLiteral("CODCOTACAO:i:0! CODPRO:i:0! QTD:i:0! PRECO:f:0! OBSERVACAO:t:200 "
                                               "CODPROFABR:t:20 DESCDESCPRO:t:40 DESFABR:t:40 CNA:t:20"));
    QCOMPARE(items.rows.size(), 9);
    const QVariantList first = items.rows.first();
    // The values stand in the order of the fields checked above, so 15 is QTD and 21.9 is PRECO.
    QCOMPARE(first,
             (QVariantList{9002, 103, 15, 21.9, QStringLiteral("Entrega em 2 dias"), QStringLiteral("0986B00025"),
                           QStringLiteral("Filtro de óleo"), QStringLiteral("Bosch"), QStringLiteral("CNA-0010025")}));
    // Consecutive lines of product 111 were merged, the line not to be quoted (119) left out.
    const int codPro = columnIndex(items, QStringLiteral("CODPRO"));
    QList<int> products;
    for (const QVariantList &row : items.rows)
        products.append(row.at(codPro).toInt());
    // Compares the order as well as the products: the rows must come by ascending CODPRO, with 111
    // once and 119 absent.
    QCOMPARE(products, (QList<int>{103, 106, 111, 116, 123, 126, 129, 133, 139}));
    // Row 2 is product 111 in the list just checked, so 6 is its quantity after the merge.
    QCOMPARE(items.rows.at(2).at(columnIndex(items, QStringLiteral("QTD"))).toInt(), 6);
}

void ProvidersTest::offersAreRead()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket offers = records(*connection, kOfertas, 9002);
    // VALOR is required and ESTOQUE isn't, which is why a missing stock is possible in the second
    // row below.
    QCOMPARE(fieldsText(offers), QStringLiteral("CODOFERTA:i:0! CODCOTACAO:i:0! CODPRO:i:0! CODPROFABR:t:20! "
                                                "FABRICANTE:t:40! VALOR:f:0! ESTOQUE:f:0"));
    QCOMPARE(offers.rows.size(), 3);
    QCOMPARE(offers.rows.at(0), (QVariantList{1, 9002, 103, QStringLiteral("OC474"), QStringLiteral("Mahle"), 20.8, 35.0}));
    // Column 6 is ESTOQUE. An unknown stock has to arrive as an empty value, since 0 would say
    // that the supplier has none.
    QCOMPARE(offers.rows.at(1).at(6), QVariant());
    // A quotation of the supplier's own without offers gives an empty list, not a refusal.
    QVERIFY(records(*connection, kOfertas, 9001).rows.isEmpty());
}

void ProvidersTest::onlyOwnQuotationsAreRead()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // Both providers have to make the same check. The two messages keep apart a quotation of
    // another supplier, 9101, and a number that doesn't exist, 123456, though both have the code
    // "refused".
    for (const QString &provider : {kItens, kOfertas}) {
        QString message;
        QCOMPARE(errorCodeOf([&] { records(*connection, provider, 9101); }, &message), QStringLiteral("refused"));
        QCOMPARE(message, QStringLiteral("A cotação 9101 não pertence a este fornecedor."));
        QCOMPARE(errorCodeOf([&] { records(*connection, provider, 123456); }, &message), QStringLiteral("refused"));
        QCOMPARE(message, QStringLiteral("A cotação 123456 não existe."));
    }
    // The closed quotation is still the supplier's to read.
    QCOMPARE(records(*connection, kItens, 9004).rows.size(), 4);
}

// Takes three items of quotation 9001 through insert, modify and delete. The last step depends on
// product 109 having been deleted just before, so the order matters.
void ProvidersTest::itemChangesOfEveryKind()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);

    // The first opening of 9001 stores its items, as the program does.
    QList<Change> inserts;
    for (const auto &[codPro, qtd] : QList<std::pair<int, int>>{{101, 20}, {104, 10}, {109, 12}}) {
        QVariantMap values = itemKey(9001, codPro);
        values.insert(QStringLiteral("QTD"), qtd);
        values.insert(QStringLiteral("PRECO"), 0.0);
        values.insert(QStringLiteral("OBSERVACAO"), QVariant());
        // The product's description is shown with the item but isn't stored with it. Sending it
        // must neither fail the insert nor change the product.
        values.insert(QStringLiteral("DESCDESCPRO"), QStringLiteral("ignorado: coluna de outra tabela"));
        // The same map serves as key and as values, since a new row has no older values to be
        // found by.
        inserts.append(change(Change::Kind::Insert, values, values));
    }
    cotacao::data::ApplyResult result = apply(*connection, kItens, inserts);
    QCOMPARE(result.errorCount, 0);
    QCOMPARE(statuses(result), QList<ChangeResult::Status>(3, ChangeResult::Status::Applied));
    // 20 + 10 + 12 = 42, so the three quantities were stored as sent.
    QCOMPARE(server.scalar(QStringLiteral("SELECT SUM(Qtd) FROM CotacaoFornecedorProd WHERE CodCotacao = 9001")).toInt(),
             42);
    // Row 1 is product 104, the second of 101, 104 and 109, and column 6 is DESCDESCPRO. The real
    // description has to come back, not the "ignorado" text sent with the insert.
    QCOMPARE(records(*connection, kItens, 9001).rows.at(1).at(6).toString(), QStringLiteral("Filtro de ar"));

    // Modify: only the written columns, located by the key's old values.
    QVariantMap key = itemKey(9001, 104);
    // The old price travels with the key, and the change must still find its row and write 45.7.
    key.insert(QStringLiteral("PRECO"), 0.0);
    result = apply(
        *connection, kItens,
        {change(Change::Kind::Modify, key,
                {{QStringLiteral("PRECO"), 45.7}, {QStringLiteral("OBSERVACAO"), QStringLiteral("Pronta entrega")}})});
    QCOMPARE(statuses(result), QList<ChangeResult::Status>{ChangeResult::Status::Applied});
    QCOMPARE(price(server, 9001, 104).toDouble(), 45.7);
    QCOMPARE(
        server
            .scalar(QStringLiteral("SELECT Observacao FROM CotacaoFornecedorProd WHERE CodCotacao = 9001 AND CodPro = 104"))
            .toString(),
        QStringLiteral("Pronta entrega"));
    // QTD wasn't among the modify's values, so it must keep the 10 of the insert. An update that
    // wrote the whole row would lose it.
    QCOMPARE(server.scalar(QStringLiteral("SELECT Qtd FROM CotacaoFornecedorProd WHERE CodCotacao = 9001 AND CodPro = 104"))
                 .toInt(),
             10);

    // Delete.
    result = apply(*connection, kItens, {change(Change::Kind::Delete, itemKey(9001, 109))});
    QCOMPARE(statuses(result), QList<ChangeResult::Status>{ChangeResult::Status::Applied});
    // Null here means that the row is gone. The count that follows shows that the delete took one
    // row of three and left the other two.
    QVERIFY(price(server, 9001, 109).isNull());
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 9001")).toInt(),
             2);

    // A modify and a delete that find no row.
    result = apply(*connection, kItens, {modifyPrice(9001, 109, 1.0)});
    // Product 109 was deleted above. An update or delete that touches no row isn't an error to the
    // database, so the server has to notice it and refuse.
    QCOMPARE(result.results.first().message, kNotFound);
    result = apply(*connection, kItens, {change(Change::Kind::Delete, itemKey(9001, 109))});
    QCOMPARE(result.results.first().message, kNotFound);
}

// An offer can be inserted and deleted but not modified. The test adds a fourth offer to the three
// of quotation 9002, tries to change it and takes it away again.
void ProvidersTest::offerChanges()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // VALOR is a whole number on purpose: a float column has to accept 16 and store 16.0. The
    // empty ESTOQUE must be stored as NULL, not as 0.
    const QVariantMap values{{QStringLiteral("CODOFERTA"), 3},
                             {QStringLiteral("CODCOTACAO"), 9002},
                             {QStringLiteral("CODPRO"), 103},
                             {QStringLiteral("CODPROFABR"), QStringLiteral("WO340")},
                             {QStringLiteral("FABRICANTE"), QStringLiteral("Wega")},
                             {QStringLiteral("VALOR"), 16},
                             {QStringLiteral("ESTOQUE"), QVariant()}};
    cotacao::data::ApplyResult result = apply(*connection, kOfertas, {change(Change::Kind::Insert, values, values)});
    QCOMPARE(statuses(result), QList<ChangeResult::Status>{ChangeResult::Status::Applied});
    const QList<QVariantList> stored = server.query(QStringLiteral(
        "SELECT CodProFabr, Fabricante, Valor, Estoque FROM CotacaoOferta WHERE CodCotacao = 9002 AND CodPro = 103 "
        "AND CodOferta = 3"));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().at(0).toString(), QStringLiteral("WO340"));
    QCOMPARE(stored.first().at(2).toDouble(), 16.0);
    QVERIFY(stored.first().at(3).isNull());

    // The row exists and the key is complete, so the refusal comes from the kind of change and not
    // from a failed search.
    result = apply(*connection, kOfertas,
                   {change(Change::Kind::Modify, offerKey(9002, 103, 3), {{QStringLiteral("VALOR"), 1.0}})});
    QCOMPARE(statuses(result), QList<ChangeResult::Status>{ChangeResult::Status::Refused});
    QVERIFY(result.results.first().message.contains(QStringLiteral("não pode ser alterada")));

    result = apply(*connection, kOfertas, {change(Change::Kind::Delete, offerKey(9002, 103, 3))});
    QCOMPARE(statuses(result), QList<ChangeResult::Status>{ChangeResult::Status::Applied});
    // Back to the three offers of the start: the delete took the one inserted here and no other.
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoOferta WHERE CodCotacao = 9002")).toInt(), 3);
}

// Changes are applied in order and each one stands by itself. Product 104 isn't in quotation 9002,
// so the second of the four changes is refused while the other three could be applied.
void ProvidersTest::applyStopsAtTheFirstRefusal()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    const QList<Change> changes{modifyPrice(9002, 103, 11.0), modifyPrice(9002, 104, 12.0), modifyPrice(9002, 106, 13.0),
                                modifyPrice(9002, 111, 14.0)};
    cotacao::data::ApplyResult result = apply(*connection, kItens, changes);
    // The two skipped changes don't count as errors: one refusal and two skips give 1.
    QCOMPARE(result.errorCount, 1);
    QCOMPARE(statuses(result), (QList<ChangeResult::Status>{ChangeResult::Status::Applied, ChangeResult::Status::Refused,
                                                            ChangeResult::Status::Skipped, ChangeResult::Status::Skipped}));
    QCOMPARE(result.results.at(1).message, kNotFound);
    QCOMPARE(price(server, 9002, 103).toDouble(), 11.0); // committed before the refusal
    QCOMPARE(price(server, 9002, 106).toDouble(), 30.5); // skipped
    // The price from before the call, so the last change was skipped too, not just the one right
    // after the refusal.
    QCOMPARE(price(server, 9002, 111).toDouble(), 149.0);

    // With errors tolerated the rest goes on.
    result = apply(*connection, kItens, changes, {}, -1);
    // Product 103 already holds 11.0 from the first call. Writing the same price again still
    // counts as Applied and mustn't be taken for a row not found.
    QCOMPARE(statuses(result), (QList<ChangeResult::Status>{ChangeResult::Status::Applied, ChangeResult::Status::Refused,
                                                            ChangeResult::Status::Applied, ChangeResult::Status::Applied}));
    QCOMPARE(price(server, 9002, 111).toDouble(), 14.0);
}

// Lists changes that must be refused, with the exact message for each, and adds every case once
// per engine. 13 cases and two engines give 26 rows. Both engines must give the same words, so the
// messages can't be those of the database itself.
void ProvidersTest::refusedChanges_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("message");
    // The values are complete and valid, so the insert can be refused just for its quotation or
    // for a key already there.
    const auto itemInsert = [](int codCotacao, int codPro, const QVariantMap &extra = {}) {
        QVariantMap values = itemKey(codCotacao, codPro);
        values.insert(QStringLiteral("QTD"), 1);
        values.insert(QStringLiteral("PRECO"), 1.5);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            values.insert(it.key(), it.value());
        return change(Change::Kind::Insert, values, values);
    };
    // A complete offer, so that the closed quotation 9004 is what refuses it and not a missing or
    // wrong field.
    const QVariantMap offer{{QStringLiteral("CODOFERTA"), 9},
                            {QStringLiteral("CODCOTACAO"), 9004},
                            {QStringLiteral("CODPRO"), 140},
                            {QStringLiteral("CODPROFABR"), QStringLiteral("X1")},
                            {QStringLiteral("FABRICANTE"), QStringLiteral("Bosch")},
                            {QStringLiteral("VALOR"), 2.0}};
    // A value's message names the column as the table does (Preco), a key's message in capitals
    // (CODPRO). The remark has 201 characters, one more than the 200 its field allows. "price
    // cleared" sends an empty value for a required field, which is another case than leaving the
    // field out.
    const struct
    {
        const char *name;
        QString provider;
        Change change;
        QString message;
    } cases[] = {
        {"another supplier's quotation", kItens, modifyPrice(9101, 101, 1.0),
         QStringLiteral("A cotação 9101 não pertence a este fornecedor.")},
        {"closed quotation", kItens, modifyPrice(9004, 140, 1.0),
         QStringLiteral("A cotação 9004 está encerrada e não aceita mais alterações.")},
        {"delete in a closed quotation", kItens, change(Change::Kind::Delete, itemKey(9004, 140)),
         QStringLiteral("A cotação 9004 está encerrada e não aceita mais alterações.")},
        {"offer in a closed quotation", kOfertas, change(Change::Kind::Insert, offer, offer),
         QStringLiteral("A cotação 9004 está encerrada e não aceita mais alterações.")},
        {"insert into another's quotation", kItens, itemInsert(9202, 199),
         QStringLiteral("A cotação 9202 não pertence a este fornecedor.")},
        {"unknown quotation", kItens, itemInsert(4242, 101), QStringLiteral("A cotação 4242 não existe.")},
        {"duplicate item", kItens, itemInsert(9002, 103),
         QStringLiteral("Já existe um registro com essa chave (CODCOTACAO 9002, CODPRO 103).")},
        {"price as text", kItens,
         change(Change::Kind::Modify, itemKey(9002, 103), {{QStringLiteral("PRECO"), QStringLiteral("10")}}),
         QStringLiteral("O valor de Preco deve ser um número.")},
        {"price cleared", kItens, change(Change::Kind::Modify, itemKey(9002, 103), {{QStringLiteral("PRECO"), QVariant()}}),
         QStringLiteral("O campo Preco é obrigatório.")},
        {"remark too long", kItens,
         change(Change::Kind::Modify, itemKey(9002, 103), {{QStringLiteral("OBSERVACAO"), QString(201, QLatin1Char('x'))}}),
         QStringLiteral("O valor de Observacao tem mais de 200 caracteres.")},
        {"key missing", kItens,
         change(Change::Kind::Modify, {{QStringLiteral("CODCOTACAO"), 9002}}, {{QStringLiteral("PRECO"), 1.0}}),
         QStringLiteral("Falta o valor de CODPRO para identificar o registro.")},
        {"key rewritten", kItens, change(Change::Kind::Modify, itemKey(9002, 103), {{QStringLiteral("CODPRO"), 104}}),
         QStringLiteral("A chave do registro (CODCOTACAO, CODPRO) não pode ser alterada.")},
        {"fractional key", kItens, modifyPrice(9002, 103, 1.0), QString()}, // replaced below
    };
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (const auto &c : cases) {
            Change changed = c.change;
            QString message = c.message;
            // The case is a valid change as listed; the key of 103.5 put in here is what makes it
            // wrong. Rounding it would change the price of product 103 or 104 instead of refusing.
            if (QByteArray(c.name) == "fractional key") {
                changed.key.insert(QStringLiteral("CODPRO"), 103.5);
                message = QStringLiteral("O valor de CodPro deve ser um número inteiro.");
            }
            // The values must follow the order of the addColumn calls. The engine in the name
            // keeps the rows of the two engines apart.
            QTest::addRow("%s/%s", engineName(engine), c.name) << engine << c.provider << changed << message;
        }
}

// Sends the wrong change followed by a valid one, and expects the first refused, the second
// skipped and both tables as they were.
void ProvidersTest::refusedChanges()
{
    QFETCH(Engine, engine);
    QFETCH(QString, provider);
    QFETCH(Change, change);
    QFETCH(QString, message);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // The rows are compared by position, so the order has to be fixed. Without ORDER BY a database
    // may give the same rows in another order.
    const QString items = QStringLiteral("SELECT CodCotacao, CodPro, Qtd, Preco, Observacao FROM CotacaoFornecedorProd "
                                         "ORDER BY CodCotacao, CodPro");
    const QString offers = QStringLiteral("SELECT * FROM CotacaoOferta ORDER BY CodCotacao, CodPro, CodOferta");
    const QList<QVariantList> itemsBefore = server.query(items);
    const QList<QVariantList> offersBefore = server.query(offers);

    // The second change would succeed by itself. If the server went on after the refusal, product
    // 106 would cost 99.0 and the comparison of the items would fail.
    const cotacao::data::ApplyResult result = apply(*connection, provider, {change, modifyPrice(9002, 106, 99.0)});
    QCOMPARE(result.errorCount, 1);
    QCOMPARE(statuses(result), (QList<ChangeResult::Status>{ChangeResult::Status::Refused, ChangeResult::Status::Skipped}));
    QCOMPARE(result.results.first().message, message);
    QCOMPARE(server.query(items), itemsBefore);
    QCOMPARE(server.query(offers), offersBefore);
    QVERIFY(server.log().contains(QLatin1String("refused")));
}

// A client that got no reply can send its apply again with the same tag. The server must then give
// the stored answer and not carry out the change twice, which the test checks by changing the
// price between the two.
void ProvidersTest::taggedApplyIsAnsweredOnce()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    auto connection = connectTo(server);
    // Tags are 16 bytes. One is used for an apply that succeeds, the other for one that is
    // refused, since both kinds of answer have to be remembered.
    const QByteArray tag = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray refusedTag = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");

    const cotacao::data::ApplyResult first = apply(*connection, kItens, {modifyPrice(9002, 103, 50.0)}, tag);
    QCOMPARE(statuses(first), QList<ChangeResult::Status>{ChangeResult::Status::Applied});
    // Product 104 isn't in the quotation, so this gives Refused and then Skipped, the answer
    // expected again after the restart.
    const cotacao::data::ApplyResult refused = apply(
        *connection, kItens, {modifyPrice(9002, 104, 1.0), modifyPrice(9002, 106, 2.0)}, refusedTag);
    QCOMPARE(refused.errorCount, 1);

    // Someone else changes the price; the retry of the first apply must not overwrite it.
    server.exec(QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 60 WHERE CodCotacao = 9002 AND CodPro = 103"));
    const cotacao::data::ApplyResult again = apply(*connection, kItens, {modifyPrice(9002, 103, 50.0)}, tag);
    QCOMPARE(statuses(again), statuses(first));
    // 60 shows that the retry wrote nothing, although its answer said Applied.
    QCOMPARE(price(server, 9002, 103).toDouble(), 60.0);

    // Remembered across a restart, refusals included.
    QVERIFY2(server.restart(), qPrintable(server.error()));
    connection = connectTo(server);
    const cotacao::data::ApplyResult replayed = apply(
        *connection, kItens, {modifyPrice(9002, 104, 1.0), modifyPrice(9002, 106, 2.0)}, refusedTag);
    QCOMPARE(replayed.errorCount, 1);
    // Run anew, the same changes would give the same statuses. The price check after the next
    // retry is what proves that a stored answer was used.
    QCOMPARE(statuses(replayed), statuses(refused));
    QCOMPARE(replayed.results.first().message, kNotFound);
    QCOMPARE(apply(*connection, kItens, {modifyPrice(9002, 103, 50.0)}, tag).errorCount, 0);
    QCOMPARE(price(server, 9002, 103).toDouble(), 60.0);

    // Tags are the supplier's own: the same bytes from supplier 2 apply its change.
    const auto other = connectTo(server, QStringLiteral("45789123000191"), QStringLiteral("PAUL24"));
    QCOMPARE(apply(*other, kItens, {modifyPrice(9101, 101, 7.0)}, tag).errorCount, 0);
    // Quotation 9101 is supplier 2's. Had the tag been looked up without the supplier, the answer
    // would have been supplier 1's and the price wouldn't be 7.0.
    QCOMPARE(price(server, 9101, 101).toDouble(), 7.0);

    // The ring keeps the latest tags, at least 64, and forgets the older ones.
    constexpr int kApplies = 200;
    // For i from 0 to 199 the first byte goes from 1 to 200, so no two tags are equal; the second
    // byte stays 0 in this range.
    const auto ringTag = [](int i) {
        QByteArray t(16, '\0');
        t[0] = char(i + 1);
        t[1] = char(i >> 8);
        return t;
    };
    for (int i = 0; i < kApplies; ++i)
        apply(*connection, kItens, {modifyPrice(9002, 126, 100.0 + i)}, ringTag(i));
    const int kept = server.scalar(QStringLiteral("SELECT COUNT(*) FROM RemotoAplicacoes WHERE CodFor = 1")).toInt();
    // The table may hold more than the 64 tags promised, but has to stay below 128 however many
    // applies are made. The count takes in the tags used earlier in this test.
    QVERIFY2(kept >= 64 && kept < 128, qPrintable(QString::number(kept)));
    // 100 + 200 - 1 = 299, the price written by the last apply of the loop.
    const double last = 100.0 + kApplies - 1;
    // Tag 200 - 64 = 136 is the oldest of the latest 64, 136 to 199. It must still be answered
    // from memory, so the price stays at 299 and doesn't become 1.
    QCOMPARE(apply(*connection, kItens, {modifyPrice(9002, 126, 1.0)}, ringTag(kApplies - 64)).errorCount, 0);
    QCOMPARE(price(server, 9002, 126).toDouble(), last);
    // Tag 0 is 200 applies old and fewer than 128 are kept, so it's forgotten and the change is
    // carried out as a new one.
    QCOMPARE(apply(*connection, kItens, {modifyPrice(9002, 126, 2.0)}, ringTag(0)).errorCount, 0);
    QCOMPARE(price(server, 9002, 126).toDouble(), 2.0);
}

// A database whose tag table an earlier server made (a row per tag, the oldest deleted): its
// latest tags still answer their retries, and the ring goes on from the newest of them.
void ProvidersTest::tagsOfAnEarlierServerAreKept()
{
    QFETCH(Engine, engine);
    // The first byte is n and the others are fixed, so the tags 1 to 70 differ. The table stores
    // them as 32 hexadecimal digits.
    const auto tagOf = [](int n) {
        QByteArray t(16, '\x5a');
        t[0] = char(n);
        return t;
    };
    ServerFixture::Options options{.engine = engine};
    // The results are stored as JSON, a pair of status and message for each change, and the 1 has
    // to be read back as Refused. The sequence number is also part of the message, which shows
    // later which row gave the answer.
    options.sql.append(QStringLiteral("CREATE TABLE RemotoAplicacoes (CodFor INTEGER NOT NULL, Seq BIGINT NOT NULL, "
                                      "Tag VARCHAR(32) NOT NULL, Resultado TEXT NOT NULL, PRIMARY KEY (CodFor, Seq))"));
    // Supplier 1 holds seqs 1..70, more than the ring keeps: 7..70 are its latest 64.
    for (int seq = 1; seq <= 70; ++seq)
        options.sql.append(QStringLiteral("INSERT INTO RemotoAplicacoes VALUES (1, %1, '%2', "
                                          "'{\"errorCount\":1,\"results\":[[1,\"Recusada na vez %1.\"]]}')")
                               .arg(seq)
                               .arg(QString::fromLatin1(tagOf(seq).toHex())));
    // Supplier 2 holds the same bytes as supplier 1's tag 70, but with a success. A lookup by tag
    // alone could give that answer in place of the refusal.
    options.sql.append(QStringLiteral("INSERT INTO RemotoAplicacoes VALUES (2, 5, '%1', "
                                      "'{\"errorCount\":0,\"results\":[[0,\"\"]]}')")
                           .arg(QString::fromLatin1(tagOf(70).toHex())));
    ServerFixture server;
    SERVERTEST_START(server, options);
    auto connection = connectTo(server);
    const double before = price(server, 9002, 103).toDouble();

    // 70 and 7 are the two ends of the latest 64. The change itself is valid, so a refusal with
    // the row's own number can come from nowhere but the old table.
    for (int seq : {70, 7}) {
        const cotacao::data::ApplyResult answer = apply(*connection, kItens, {modifyPrice(9002, 103, 77.0)}, tagOf(seq));
        QCOMPARE(statuses(answer), QList<ChangeResult::Status>{ChangeResult::Status::Refused});
        QCOMPARE(answer.results.first().message, QStringLiteral("Recusada na vez %1.").arg(seq));
    }
    QCOMPARE(price(server, 9002, 103).toDouble(), before);
    // Older than the latest 64: applied as new.
    QCOMPARE(apply(*connection, kItens, {modifyPrice(9002, 103, 78.0)}, tagOf(6)).errorCount, 0);
    QCOMPARE(price(server, 9002, 103).toDouble(), 78.0);
    // That apply came after the newest one kept, 70; the latest 64 before it stay.
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT Seq FROM RemotoAplicacoes WHERE CodFor = 1 AND Tag = '%1'")
                             .arg(QString::fromLatin1(tagOf(6).toHex())))
                 .toInt(),
             71);
    // With 71 added the latest 64 are 8 to 71, so 8 is now the oldest that must still be answered.
    QCOMPARE(apply(*connection, kItens, {modifyPrice(9002, 103, 80.0)}, tagOf(8)).results.first().message,
             QStringLiteral("Recusada na vez 8."));
    QCOMPARE(price(server, 9002, 103).toDouble(), 78.0);
    // Supplier 1's new tag mustn't push out a row of supplier 2, whose ring is separate.
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM RemotoAplicacoes WHERE CodFor = 2")).toInt(), 1);
}

// The code "provider" means that the name can't be used for this request; "refused" means that the
// name is right but the request isn't.
void ProvidersTest::providerMisuse()
{
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const auto connection = connectTo(server);
    QCOMPARE(errorCodeOf([&] { apply(*connection, QStringLiteral("dspConsultas"), {modifyPrice(9002, 103, 1.0)}); }),
             QStringLiteral("provider"));
    QCOMPARE(errorCodeOf([&] { records(*connection, QStringLiteral("dspOutro"), 9002); }), QStringLiteral("provider"));
    // Calls RemoteProvider itself because records() fills in a quotation number, and here the
    // request has to go without one.
    QCOMPARE(errorCodeOf([&] { cotacao::remote::RemoteProvider(connection.get()).getRecords(kItens, QString(), {}); }),
             QStringLiteral("refused"));
    // The connection stays up after each refusal.
    QCOMPARE(records(*connection, kItens, 9002).rows.size(), 9);
}

// Runs the tests without a graphical display. The moc file has to be included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ProvidersTest)
#include "test_providers.moc"
