// The Windows-1252 codec that text fields and the directory file rely on.
#include "data/Windows1252.h"

#include <QTest>

using namespace cotacao::data;

// Pins down the mapping in both directions: encode puts a question mark where the code page has no
// byte, and decode must lose nothing. Table rows give the expected bytes in hexadecimal.
class TestWindows1252 : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void everyByteSurvivesARoundTrip();
    void representable_data();
    void representable();
};

void TestWindows1252::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("Preço 10") << QByteArray("Pre\xE7o 10");
    QTest::newRow("ordinal sign") << QStringLiteral("1º") << QByteArray("1\xBA");
    QTest::newRow("euro") << QStringLiteral("€") << QByteArray("\x80");
    QTest::newRow("typographic marks") << QStringLiteral("“–”…™") << QByteArray("\x93\x96\x94\x85\x99");
    QTest::newRow("capital letters with accents") << QStringLiteral("ÇÃÕÉÊ") << QByteArray("\xC7\xC3\xD5\xC9\xCA");
    QTest::newRow("cyrillic") << QStringLiteral("Жa") << QByteArray("?a");
    // The emoji takes two QChars but must yield one question mark, so encode has to consume the
    // pair as a unit.
    QTest::newRow("surrogate pair is one character") << QStringLiteral("😀") << QByteArray("?");
    // Built from a QChar because a string literal cannot hold half a pair.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    QTest::newRow("empty") << QString() << QByteArray();
    // Plain Latin-1 first, then what must be looked up.
    QTest::newRow("plain then euro") << QStringLiteral("Preço € 5") << QByteArray("Pre\xE7o \x80 5");
    QTest::newRow("plain then emoji") << QStringLiteral("ab😀c") << QByteArray("ab?c");
    // Windows-1252 assigns no character to byte 81, so U+0081 keeps its own number. U+0080 in the
    // next row has no byte, because 80 is taken by the euro sign.
    QTest::newRow("plain then C1 control of the page") << QStringLiteral("x\u0081") << QByteArray("x\x81");
    QTest::newRow("plain then C1 control without one") << QStringLiteral("x\u0080y") << QByteArray("x?y");
    // The high half is the last character, so encode must not look past the end for its partner.
    QTest::newRow("plain then a lone surrogate at the end") << QStringLiteral("ab") + QChar(0xD83D) << QByteArray("ab?");
}

void TestWindows1252::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(windows1252::encode(text), bytes);
}

void TestWindows1252::everyByteSurvivesARoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // One character per byte, zero included. The way back works only if no two bytes decode to the
    // same character, so unassigned bytes need a character of their own too, as 81 shows.
    const QString text = windows1252::decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(windows1252::encode(text), all);
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
    QCOMPARE(text.at(0x81), QChar(0x0081));
}

void TestWindows1252::representable_data()
{
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<bool>("expected");
    QTest::newRow("latin small c cedilla") << 0xE7u << true;
    QTest::newRow("c1 control without a glyph of its own") << 0x81u << true;
    QTest::newRow("c1 control replaced by a glyph") << 0x80u << false;
    // Above FF, yet representable: Windows-1252 places it at byte 9E.
    QTest::newRow("z caron") << 0x17Eu << true;
    QTest::newRow("greek alpha") << 0x3B1u << false;
    QTest::newRow("emoji") << 0x1F600u << false;
}

void TestWindows1252::representable()
{
    QFETCH(uint, codePoint);
    QFETCH(bool, expected);
    QCOMPARE(windows1252::isRepresentable(char32_t(codePoint)), expected);
    // The length 1 is needed because a lone code point has no terminating zero. Even the emoji,
    // two QChars on the way in, must come back as a single one.
    QCOMPARE(windows1252::toRepresentable(QString::fromUcs4(reinterpret_cast<const char32_t *>(&codePoint), 1)).size(), 1);
}

QTEST_GUILESS_MAIN(TestWindows1252)
#include "test_windows1252.moc"
