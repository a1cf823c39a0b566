#include "ServerTestSupport.h"

#include <QThread>

using namespace servertest;

namespace {

QString attackerAddress(int index)
{
    return QStringLiteral("127.0.0.%1").arg(2 + index);
}

// One login attempt on a connection of its own from the given address: the reply's error code,
// or "" when it logged in.
QString loginFrom(const ServerFixture &server, const QString &from, const QString &cnpj, const QString &password)
{
    RawClient client(server.port(), from);
    const QCborMap reply = client.login(client.hello(), cnpj, password);
    return replyOk(reply) ? QString() : replyErrorCode(reply);
}

bool waitForLog(const ServerFixture &server, const QString &text)
{
    QDeadlineTimer deadline(10000);
    while (!server.log().contains(text) && !deadline.hasExpired())
        QThread::msleep(20);
    return server.log().contains(text);
}

} // namespace

class LoginThrottleTest final : public QObject
{
    Q_OBJECT

private slots:
    void guessingAddressIsLockedOut();
    void guessedCnpjIsSlowedNeverLockedOut();
};

// Guesses over many CNPJs from one address: delays after 5, then the address is locked out for
// everyone on it who has not logged in from there before, and only it; the lockout ends.
void LoginThrottleTest::guessingAddressIsLockedOut()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--login-delay"), QStringLiteral("0.02"), QStringLiteral("--login-lockout"),
                         QStringLiteral("3")};
    SERVERTEST_START(server, options);
    // Another supplier behind the same shared address, who logged in from it before the guessing.
    const QString neighbourCnpj = QStringLiteral("45789123000191");
    const QString neighbourPassword = QStringLiteral("PAUL24");
    QCOMPARE(loginFrom(server, attackerAddress(0), neighbourCnpj, neighbourPassword), QString());
    for (int i = 0; i < 10; ++i) {
        const QString cnpj = QStringLiteral("9900000000%1").arg(i, 4, 10, QLatin1Char('0'));
        QCOMPARE(loginFrom(server, attackerAddress(0), cnpj, QStringLiteral("SENHA")), QStringLiteral("login"));
    }
    const QString log = server.log();
    QVERIFY(log.contains(QLatin1String("logins from 127.0.0.2: 5 failures; the next attempt waits 0.02 s")));
    QVERIFY(log.contains(QLatin1String("logins from 127.0.0.2: 9 failures; the next attempt waits 0.32 s")));
    QVERIFY(log.contains(QLatin1String("logins from 127.0.0.2 locked out for 3 s after 10 failures")));

    // Even the right password is refused from there, and only from there.
    QCOMPARE(loginFrom(server, attackerAddress(0), ServerFixture::demoCnpj(), ServerFixture::demoPassword()),
             QStringLiteral("refused"));
    QVERIFY(waitForLog(
        server, QStringLiteral("login refused for CNPJ %1: 127.0.0.2 is locked out").arg(ServerFixture::demoCnpj())));
    // The neighbour is let in, and a wrong password of its own is not a lockout's bypass.
    QCOMPARE(loginFrom(server, attackerAddress(0), neighbourCnpj, neighbourPassword), QString());
    QVERIFY(waitForLog(server,
                       QStringLiteral("login for CNPJ %1 from 127.0.0.2 not held back by the address").arg(neighbourCnpj)));
    QCOMPARE(loginFrom(server, attackerAddress(0), neighbourCnpj, QStringLiteral("ERRADA")), QStringLiteral("login"));
    QCOMPARE(loginFrom(server, attackerAddress(0), ServerFixture::demoCnpj(), ServerFixture::demoPassword()),
             QStringLiteral("refused"));
    QCOMPARE(loginFrom(server, attackerAddress(1), ServerFixture::demoCnpj(), ServerFixture::demoPassword()), QString());
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());

    QDeadlineTimer lockout(10000);
    QString code = QStringLiteral("refused");
    while (code == QLatin1String("refused") && !lockout.hasExpired()) {
        QThread::msleep(200);
        code = loginFrom(server, attackerAddress(0), ServerFixture::demoCnpj(), ServerFixture::demoPassword());
    }
    QCOMPARE(code, QString());
}

// Wrong passwords for one CNPJ from many addresses (none reaching its own bound): each waits
// longer, up to the cap, and the supplier still logs in.
void LoginThrottleTest::guessedCnpjIsSlowedNeverLockedOut()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--login-delay"), QStringLiteral("0.02"), QStringLiteral("--login-delay-max"),
                         QStringLiteral("0.1")};
    SERVERTEST_START(server, options);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(loginFrom(server, attackerAddress(i % 4), ServerFixture::demoCnpj(), QStringLiteral("ERRADA")),
                 QStringLiteral("login"));
    const QString cnpj = ServerFixture::demoCnpj();
    QVERIFY(waitForLog(server, QStringLiteral("logins for CNPJ %1: 1 failures; the next attempt waits 0.02 s").arg(cnpj)));
    QVERIFY(
        server.log().contains(QStringLiteral("logins for CNPJ %1: 3 failures; the next attempt waits 0.08 s").arg(cnpj)));
    QVERIFY(
        server.log().contains(QStringLiteral("logins for CNPJ %1: 12 failures; the next attempt waits 0.1 s").arg(cnpj)));
    QVERIFY(!server.log().contains(QLatin1String("locked out")));
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
    // A login forgets the CNPJ's failures.
    QCOMPARE(loginFrom(server, attackerAddress(5), cnpj, QStringLiteral("ERRADA")), QStringLiteral("login"));
    QVERIFY(waitForLog(server, QStringLiteral("logins for CNPJ %1: 1 failures").arg(cnpj)));
    QCOMPARE(server.log().count(QStringLiteral("logins for CNPJ %1: 1 failures").arg(cnpj)), 2);
}

QTEST_GUILESS_MAIN(LoginThrottleTest)
#include "test_login_throttle.moc"
