/*
 * Checks how a senha is turned into stored text and back, and how the key file behind it is
 * created, kept and reported when damaged. Protecting creates the key file on first use, while
 * opening just reads it and answers nullopt when it cannot succeed. Each test starts from a fresh
 * temporary folder without a key, so a test that needs one must first call protect or
 * createKeyFile. Several tests build a second SenhaProtector on the same path to show that the
 * file carries the key from one object to the next.
 */
#include "data/Error.h"
#include "data/directory/KeyFile.h"
#include "data/directory/SenhaProtector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace cotacao;
using namespace cotacao::data::directory;

class TestDirectorySenha final : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before every test function and every data row, so no key file passes from
    // one case to another.
    void init();
    void protectsAndOpens_data();
    void protectsAndOpens();
    void createsTheKeyFileForTheOwnerOnly();
    void keepsAKeyAnotherProcessCreated();
    void anotherKeyCannotOpen();
    void damagedValuesDoNotOpen_data();
    void damagedValuesDoNotOpen();
    void openingNeverCreatesAKey();
    void damagedKeyFileIsReported();

private:
    // Valid after init, which fills m_dir. The folders config/cotacao do not exist yet, so
    // creating a key has to create them too.
    QString keyPath(const QString &name = QStringLiteral("k")) const
    {
        return m_dir->filePath(QStringLiteral("config/cotacao/") + name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDirectorySenha::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDirectorySenha::protectsAndOpens_data()
{
    QTest::addColumn<QString>("senha");
    QTest::newRow("letters and digits") << QStringLiteral("SENHA12345");
    QTest::newRow("one character") << QStringLiteral("X");
    QTest::newRow("accents and symbols") << QString::fromUtf8("ÇÃ€<&\"'\\ ");
    // Text that already begins like a stored value must still be protected, and must come back
    // exactly as typed.
    QTest::newRow("looks protected") << QStringLiteral("enc1:AAAA");
}

void TestDirectorySenha::protectsAndOpens()
{
    QFETCH(QString, senha);
    SenhaProtector protector(keyPath());
    const QString stored = protector.protect(senha);
    QVERIFY(SenhaProtector::isProtected(stored));
    // A very short senha such as X may turn up in the encoded text by chance, so the check starts
    // at five characters.
    if (senha.size() >= 5)
        QVERIFY(!stored.contains(senha));
    // One character and ten give the same stored length, so the length does not give away that of
    // the senha, and a column can be sized in advance.
    QCOMPARE(stored.size(), SenhaProtector::protectedWidth());
    QVERIFY(stored.size() > 10);
    QVERIFY(protector.protect(senha) != stored); // a fresh nonce every time

    SenhaProtector again(keyPath());
    QCOMPARE(again.open(stored), std::optional<QString>(senha));
}

void TestDirectorySenha::createsTheKeyFileForTheOwnerOnly()
{
    QVERIFY(!QFile::exists(keyPath()));
    SenhaProtector(keyPath()).protect(QStringLiteral("A"));
    const QFileInfo key(keyPath());
    QVERIFY(key.exists());
    QCOMPARE(key.size(), qint64(32));
    // Drops the four User bits (0x0F00), which describe the access of whoever runs the test. Owner
    // read and write, 0x6000, must be all that remains of the owner, group and other bits.
    const auto ownerGroupOther = QFileDevice::Permissions(0xF0FF);
    QCOMPARE(key.permissions() & ownerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QFileInfo folder(key.absolutePath());
    QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // Only the key is left in the folder, no temporary file.
    QCOMPARE(QDir(key.absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("k")});
}

void TestDirectorySenha::keepsAKeyAnotherProcessCreated()
{
    const QByteArray first = createKeyFile(keyPath(), 32);
    QCOMPARE(first.size(), 32);
    // The second call finds a file and must return its key, not a new one; otherwise two processes
    // starting together would protect under different keys.
    QCOMPARE(createKeyFile(keyPath(), 32), first);
    QCOMPARE(readKeyFile(keyPath(), 32), first);
}

void TestDirectorySenha::anotherKeyCannotOpen()
{
    const QString stored = SenhaProtector(keyPath(QStringLiteral("mine"))).protect(QStringLiteral("SEGREDO"));
    SenhaProtector other(keyPath(QStringLiteral("other")));
    // Without a key file of its own, the open below would fail for lack of a key and prove nothing
    // about a wrong one.
    other.protect(QStringLiteral("x")); // gives the other user a key of its own
    QCOMPARE(other.open(stored), std::nullopt);
}

void TestDirectorySenha::damagedValuesDoNotOpen_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not base64") << QStringLiteral("enc1:!!!!");
    QTest::newRow("too short") << QStringLiteral("enc1:AAAA");
    QTest::newRow("empty") << QStringLiteral("enc1:");
    QTest::newRow("clear text") << QStringLiteral("SENHA");
    // The words flip and cut are instructions to the test, which damages a genuine value; the
    // other rows are used as the stored text itself.
    QTest::newRow("one character changed") << QStringLiteral("flip");
    QTest::newRow("cut") << QStringLiteral("cut");
}

void TestDirectorySenha::damagedValuesDoNotOpen()
{
    QFETCH(QString, damage);
    SenhaProtector protector(keyPath());
    QString stored = protector.protect(QStringLiteral("SENHA"));
    // Index 20 lies well past the five characters of enc1:. A turns into B and anything else into
    // A, so the character does change and stays a base64 letter: the refusal must come from the
    // content.
    if (damage == QLatin1String("flip"))
        stored[20] = stored[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    else if (damage == QLatin1String("cut"))
        stored.chop(8);
    else
        stored = damage;
    QCOMPARE(protector.open(stored), std::nullopt);
}

void TestDirectorySenha::openingNeverCreatesAKey()
{
    SenhaProtector protector(keyPath());
    // A key created now could not open a value stored earlier, so a missing key must simply give
    // nullopt and leave the disk alone.
    QCOMPARE(protector.open(QStringLiteral("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")), std::nullopt);
    QVERIFY(!QFile::exists(keyPath()));
}

void TestDirectorySenha::damagedKeyFileIsReported()
{
    SenhaProtector first(keyPath());
    const QString stored = first.protect(QStringLiteral("SENHA"));
    QFile key(keyPath());
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Five bytes where 32 are expected. QFile buffers what is written, so the close must come
    // before another object reads the file.
    key.write("short");
    key.close();

    SenhaProtector damaged(keyPath());
    QCOMPARE(damaged.open(stored), std::nullopt);
    // Opening reports damage as nullopt, but protecting must throw: it has no usable key and may
    // not make a new one over the damaged file.
    try {
        damaged.protect(QStringLiteral("SENHA"));
        QFAIL("protected under a damaged key");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("danificada")), qPrintable(e.message()));
    }
    QCOMPARE(QFileInfo(keyPath()).size(), qint64(5)); // never replaced behind the user's back
}

QTEST_GUILESS_MAIN(TestDirectorySenha)
#include "test_directory_senha.moc"
