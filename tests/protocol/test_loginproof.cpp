/*
 * Checks the login proof, an HMAC keyed with the password's Windows-1252 bytes and depending on a
 * nonce and an identifying text. Known answers fix the exact bytes, and further tests change one
 * input at a time, compare proofs for equality and ask for random bytes. Fixed inputs make the
 * proofs repeatable.
 */
#include "protocol/LoginProof.h"
#include "protocol/PasswordBytes.h"

#include <QTest>

using namespace cotacao::protocol;

class LoginProofTest final : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void proofDependsOnEveryInput();
    void proofsEqual_data();
    void proofsEqual();
    void randomBytesHaveTheAskedSize();
};

namespace {
// Bytes 0 to 31 in order. The expected proofs were computed over this nonce, so changing it
// invalidates them.
QByteArray counterNonce()
{
    QByteArray nonce(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        nonce[i] = char(i);
    return nonce;
}
} // namespace

// Vectors computed independently with Python's hmac over password.encode('cp1252').
void LoginProofTest::knownAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("keyBytes");
    QTest::addColumn<QByteArray>("proof");
    QTest::newRow("ascii") << QStringLiteral("DEMO") << QByteArray::fromHex("44454d4f")
                           << QByteArray::fromHex("0483937c16e6a8c9be7601fb55ab1efc2a5c10e63043484f9df25cf2ab53ec1b");
    // Five characters give five bytes in Windows-1252, where UTF-8 would take nine. The euro sign
    // as 0x80 also tells this encoding from Latin-1, which has no euro.
    QTest::newRow("accents and euro") << QStringLiteral("ação€") << QByteArray::fromHex("61e7e36f80")
                                      << QByteArray::fromHex(
                                             "4b836832dc90bbd32e4d045d5bcaae6edd1998b5e5b4143ec08e03c3424d81d5");
}

void LoginProofTest::knownAnswers()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, keyBytes);
    QFETCH(QByteArray, proof);
    QCOMPARE(passwordBytes(password), keyBytes);
    QCOMPARE(loginProof(password, counterNonce(), QStringLiteral("11222333000181")), proof);
}

void LoginProofTest::proofDependsOnEveryInput()
{
    const QByteArray nonce = counterNonce();
    const QByteArray base = loginProof(QStringLiteral("DEMO"), nonce, QStringLiteral("11222333000181"));
    QByteArray otherNonce = nonce;
    // Only the last byte changes, from 0x1F to 0x7F, so a proof that left out the nonce's end
    // would be caught.
    otherNonce[31] = char(0x7F);
    QVERIFY(loginProof(QStringLiteral("demo"), nonce, QStringLiteral("11222333000181")) != base);
    QVERIFY(loginProof(QStringLiteral("DEMO"), otherNonce, QStringLiteral("11222333000181")) != base);
    QVERIFY(loginProof(QStringLiteral("DEMO"), nonce, QStringLiteral("11222333000182")) != base);
}

void LoginProofTest::proofsEqual_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    const QByteArray p = QByteArray::fromHex("0483937c16e6a8c9be7601fb55ab1efc2a5c10e63043484f9df25cf2ab53ec1b");
    // One bit is flipped at either end, the lowest of the last byte and the highest of the first,
    // so a comparison that skips an end fails. The prefix and empty cases cover unequal lengths.
    QByteArray lastDiffers = p;
    lastDiffers[31] = char(lastDiffers[31] ^ 1);
    QByteArray firstDiffers = p;
    firstDiffers[0] = char(firstDiffers[0] ^ 0x80);
    QTest::newRow("same") << p << QByteArray(p) << true;
    QTest::newRow("last byte") << p << lastDiffers << false;
    QTest::newRow("first byte") << p << firstDiffers << false;
    QTest::newRow("prefix") << p << p.left(31) << false;
    QTest::newRow("empty against proof") << QByteArray() << p << false;
}

void LoginProofTest::proofsEqual()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    // The full name is needed because this slot, having the same name, hides the function under
    // test.
    QCOMPARE(cotacao::protocol::proofsEqual(a, b), equal);
}

void LoginProofTest::randomBytesHaveTheAskedSize()
{
    const QByteArray a = secureRandomBytes(32);
    const QByteArray b = secureRandomBytes(32);
    QCOMPARE(a.size(), 32);
    // Two honest draws of 32 bytes agree with a chance of 1 in 2^256, so equality means the source
    // repeats itself.
    QVERIFY(a != b);
    QCOMPARE(secureRandomBytes(0).size(), 0);
}

QTEST_GUILESS_MAIN(LoginProofTest)
#include "test_loginproof.moc"
