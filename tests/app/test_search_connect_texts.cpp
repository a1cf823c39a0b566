// The pieces of the connect that need no window: quoting, the CNPJ's digits, the password
// check, and the listings run on the database itself with names that try to leave their quotes.
#include "ServerFixture.h"

#include "app/search/SupplierCredentials.h"
#include "data/Senha.h"
#include "protocol/Contract.h"

#include <QTest>

using namespace cotacao;
using namespace cotacao::app::search;
using namespace cotacao::protocol;
using cotacao::testsupport::ServerFixture;
using Engine = ServerFixture::Engine;

// Makes the engine type storable in a QVariant, so a data column can carry it and QFETCH can read
// it back. The macro has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(cotacao::testsupport::ServerFixture::Engine)

class TestSearchConnectTexts final : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs a test with the slot of the same name plus _data and runs the test once for each
    // row added there.
    void quoting_data();
    void quoting();
    void cnpjDigits_data();
    void cnpjDigits();
    void senhaComparison_data();
    void senhaComparison();
    void valuesStayInsideTheirQuotes_data();
    void valuesStayInsideTheirQuotes();
};

void TestSearchConnectTexts::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << QStringLiteral("Config") << QStringLiteral("'Config'");
    QTest::newRow("empty") << QString() << QStringLiteral("''");
    QTest::newRow("one quote") << QStringLiteral("Sant'Ana") << QStringLiteral("'Sant''Ana'");
    // The outer pair is the literal's own and each inner quote is doubled, so three characters
    // become seven.
    QTest::newRow("quotes at the ends") << QStringLiteral("'x'") << QStringLiteral("'''x'''");
    // Two adjacent quotes are not taken for an already escaped one: each is doubled again, which
    // gives four.
    QTest::newRow("two in a row") << QStringLiteral("a''b") << QStringLiteral("'a''''b'");
    QTest::newRow("accents") << QStringLiteral("Peças D'Ávila") << QStringLiteral("'Peças D''Ávila'");
}

void TestSearchConnectTexts::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, literal);
    QCOMPARE(quotedText(text), literal);
}

// Only the mask's dots, slash and hyphen go. Other characters stay, so a malformed CNPJ is not
// quietly turned into a different one.
void TestSearchConnectTexts::cnpjDigits_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("digits");
    QTest::newRow("with its mask") << QStringLiteral("11.222.333/0001-81") << QStringLiteral("11222333000181");
    QTest::newRow("digits only") << QStringLiteral("11222333000181") << QStringLiteral("11222333000181");
    // Blanks of an unfinished mask stay: the connection then refuses a CNPJ that is not 14 digits.
    QTest::newRow("unfinished") << QStringLiteral("11.222.333/0001- ") << QStringLiteral("112223330001 ");
    QTest::newRow("a quote stays in") << QStringLiteral("11.222'333") << QStringLiteral("11222'333");
}

void TestSearchConnectTexts::cnpjDigits()
{
    QFETCH(QString, stored);
    QFETCH(QString, digits);
    // The qualified name is needed because inside the class the slot cnpjDigits hides the free
    // function.
    QCOMPARE(cotacao::app::search::cnpjDigits(stored), digits);
}

// The listed value is expected in the form CodificarSenha gives. A clear text listed as it is must
// not match, even when it equals what was typed.
void TestSearchConnectTexts::senhaComparison_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("listed");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the same") << QStringLiteral("DEMO") << QVariant(CodificarSenha(QStringLiteral("DEMO"))) << true;
    QTest::newRow("letter case") << QStringLiteral("demo") << QVariant(CodificarSenha(QStringLiteral("DEMO"))) << false;
    QTest::newRow("listed in clear") << QStringLiteral("DEMO") << QVariant(QStringLiteral("DEMO")) << false;
    QTest::newRow("cut short") << QStringLiteral("DEMO123") << QVariant(CodificarSenha(QStringLiteral("DEMO12"))) << false;
    QTest::newRow("accents") << QStringLiteral("AÇÃO") << QVariant(CodificarSenha(QStringLiteral("AÇÃO"))) << true;
    QTest::newRow("masked by the server") << QStringLiteral("DEMO") << QVariant() << false;
    // A null listed value matches nothing, not even an empty password; otherwise leaving the field
    // blank would pass whenever the server hides the column.
    QTest::newRow("empty against masked") << QString() << QVariant() << false;
}

void TestSearchConnectTexts::senhaComparison()
{
    QFETCH(QString, typed);
    QFETCH(QVariant, listed);
    QFETCH(bool, matches);
    QCOMPARE(senhaConfere(typed, listed), matches);
}

// A hostile company name still gives 3 rows, since it is only a value handed back in the listing.
// A hostile CNPJ gives 0, because as plain text it equals no supplier's number; had its Or become
// SQL, rows would come back.
void TestSearchConnectTexts::valuesStayInsideTheirQuotes_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("cnpj");
    QTest::addColumn<int>("rows");

    const QString cnpj = QString::fromLatin1("11222333000181");
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const char *name = engine == Engine::Sqlite ? "sqlite" : "postgres";
        QTest::addRow("%s: apostrophe", name) << engine << QStringLiteral("Auto Peças Sant'Ana") << cnpj << 3;
        QTest::addRow("%s: always true", name) << engine << QStringLiteral("x' Or '1'='1") << cnpj << 3;
        QTest::addRow("%s: comment", name) << engine << QStringLiteral("x' --") << cnpj << 3;
        QTest::addRow("%s: statement", name) << engine << QStringLiteral("x'; Delete From Config; --") << cnpj << 3;
        QTest::addRow("%s: cnpj always true", name)
            << engine << QStringLiteral("Auto Peças") << QStringLiteral("0' Or '1'='1") << 0;
    }
}

void TestSearchConnectTexts::valuesStayInsideTheirQuotes()
{
    QFETCH(Engine, engine);
    QFETCH(QString, empresa);
    QFETCH(QString, cnpj);
    QFETCH(int, rows);
    // Skipping ends the current row alone, so the Sqlite rows still run where Postgres is absent.
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    ServerFixture server;
    ServerFixture::Options options;
    options.engine = engine;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    // The demo supplier has three open quotations: two from orders, one from a purchase list.
    const QList<QVariantList> single = server.query(singleCompanyListing(empresa, cnpj));
    QCOMPARE(single.size(), rows);
    // Column 1 must return the name character for character, which shows that no part of it was
    // read as SQL.
    for (const QVariantList &row : single)
        QCOMPARE(row.at(1).toString(), empresa);
    QCOMPARE(server.query(multiCompanyListing(cnpj)).size(), rows);
    // The count of 1 shows that the Delete in the "statement" row stayed text.
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM Config")).toInt(), 1);
}

QTEST_MAIN(TestSearchConnectTexts)
#include "test_search_connect_texts.moc"
