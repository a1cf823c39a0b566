/*
 * Table-driven checks of parseEndereco(): one table pairs texts with the host and port they must
 * give, the other pairs texts with a fragment of the error they must raise. Qt Test fills a table
 * from the _data function and then runs the function of the same name once per row, so a new case
 * is a new row and no new code. Nothing here opens a connection; only the parsing runs.
 */
#include "data/Error.h"
#include "remote/Endereco.h"

#include <QTest>

using namespace cotacao::remote;

class EnderecoTest final : public QObject
{
    Q_OBJECT

private slots:
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
};

void EnderecoTest::valid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Rows whose text has no port expect 211, so the table also fixes the default.
    QTest::newRow("host") << "compras.exemplo.com.br"
                          << "compras.exemplo.com.br" << 211;
    QTest::newRow("host and port") << "compras.exemplo.com.br:8211"
                                   << "compras.exemplo.com.br" << 8211;
    QTest::newRow("ipv4 and port") << "192.168.0.10:212"
                                   << "192.168.0.10" << 212;
    // Outer blanks are dropped, and 65535 is the highest port taken: 65536 stands among the
    // refused rows.
    QTest::newRow("blanks around") << "  servidor:65535 "
                                   << "servidor" << 65535;
    // The brackets only part the address from the port and do not stay in the host.
    QTest::newRow("v6 with port") << "[::1]:4000"
                                  << "::1" << 4000;
    QTest::newRow("v6 without port") << "[fe80::1]"
                                     << "fe80::1" << 211;
    QTest::newRow("bare v6") << "2001:db8::1"
                             << "2001:db8::1" << 211;
    // The digits after the last colon must not be taken for a port: the whole text is the host,
    // not ":" with port 1.
    QTest::newRow("bare v6 ending in digits") << "::1"
                                              << "::1" << 211;
    // Zeros in front do not make the number octal: 0211 is 211, not 137.
    QTest::newRow("leading zeros") << "host:0211"
                                   << "host" << 211;
}

void EnderecoTest::valid()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const Endereco endereco = parseEndereco(text);
    QCOMPARE(endereco.host, host);
    QCOMPARE(int(endereco.port), port);
}

void EnderecoTest::invalid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("empty") << ""
                           << "não informado";
    QTest::newRow("blanks") << "   "
                            << "não informado";
    QTest::newRow("port zero") << "host:0"
                               << "porta";
    QTest::newRow("port too big") << "host:65536"
                                  << "porta";
    QTest::newRow("port not a number") << "host:abc"
                                       << "porta";
    // Refused although +21 would convert to a number within range.
    QTest::newRow("port signed") << "host:+21"
                                 << "porta";
    QTest::newRow("empty port") << "host:"
                                << "porta";
    QTest::newRow("no host") << ":211"
                             << "servidor";
    QTest::newRow("v6 port invalid") << "[::1]:70000"
                                     << "porta";
    QTest::newRow("v6 not closed") << "[::1:211"
                                   << "]";
    QTest::newRow("v6 junk after") << "[::1]211"
                                   << "porta";
    QTest::newRow("brackets not v6") << "[host]:211"
                                     << "IPv6";
    // With more than one colon and no brackets the text is judged as IPv6, not as host "a:b" with
    // port "c".
    QTest::newRow("many colons not v6") << "a:b:c"
                                        << "IPv6";
    QTest::newRow("blank inside host") << "meu host:211"
                                       << "inválidos";
}

void EnderecoTest::invalid()
{
    QFETCH(QString, text);
    QFETCH(QString, messagePart);
    try {
        parseEndereco(text);
        // Reached only when parseEndereco() returned normally; QFAIL records the failure and
        // leaves the function.
        QFAIL("accepted an invalid address");
    } catch (const cotacao::Error &error) {
        QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(EnderecoTest)
#include "test_endereco.moc"
