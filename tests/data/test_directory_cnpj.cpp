/*
 * Feeds CNPJ strings, masked or as bare digits, to verificarCnpj and compares the verdicts. Qt
 * Test fills the table from the _data slot first, then runs the test slot once for each row, so a
 * new case needs only a new row.
 */
#include "data/Cnpj.h"

#include <QTest>

using cotacao::data::CnpjVerdict;
using cotacao::data::verificarCnpj;

Q_DECLARE_METATYPE(CnpjVerdict)

class TestDirectoryCnpj final : public QObject
{
    Q_OBJECT

private slots:
    void checksTheDigits_data();
    void checksTheDigits();
};

void TestDirectoryCnpj::checksTheDigits_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<CnpjVerdict>("verdict");

    QTest::newRow("nothing") << QString() << CnpjVerdict::NotEntered;
    QTest::newRow("blank mask, underscores") << QStringLiteral("__.___.___/____-__") << CnpjVerdict::NotEntered;
    QTest::newRow("blank mask, spaces") << QStringLiteral("  .   .   /    -  ") << CnpjVerdict::NotEntered;
    // The weights 5 4 3 2 9 8 7 6 5 4 3 2 sum to 102; 102 mod 11 is 3, so the first check digit is
    // 11 - 3 = 8. The second sum, which includes that 8, is 120; the remainder 10 gives 1.
    QTest::newRow("worked example") << QStringLiteral("11.222.333/0001-81") << CnpjVerdict::Accepted;
    QTest::newRow("second digit wrong") << QStringLiteral("11.222.333/0001-82") << CnpjVerdict::Mismatch;
    QTest::newRow("first digit wrong") << QStringLiteral("11.222.333/0001-71") << CnpjVerdict::Mismatch;
    // Only the twelfth digit counts: 6 * 2 = 12, remainder 1. 11 - 1 would need two digits, so the
    // check digit becomes 0.
    QTest::newRow("remainder 1 gives 0") << QStringLiteral("00.000.000/0006-04") << CnpjVerdict::Accepted;
    // Here the second sum is 1*4 + 9*3 + 1*2 = 33, remainder 0, and 11 - 0 also becomes 0.
    QTest::newRow("remainder 0 gives 0") << QStringLiteral("00.000.000/0019-10") << CnpjVerdict::Accepted;
    QTest::newRow("all zeros") << QStringLiteral("00.000.000/0000-00") << CnpjVerdict::Accepted;
    QTest::newRow("without punctuation") << QStringLiteral("11222333000181") << CnpjVerdict::Accepted;
    QTest::newRow("real company") << QStringLiteral("33.000.167/0001-01") << CnpjVerdict::Accepted;
    // With the first twelve digits present, blank or absent check digits count as wrong, not as
    // unfinished input.
    QTest::newRow("check digits blank, underscores") << QStringLiteral("11.222.333/0001-__") << CnpjVerdict::Mismatch;
    QTest::newRow("check digits blank, spaces") << QStringLiteral("11.222.333/0001-  ") << CnpjVerdict::Mismatch;
    QTest::newRow("one check digit blank") << QStringLiteral("11.222.333/0001-8_") << CnpjVerdict::Mismatch;
    QTest::newRow("only twelve digits") << QStringLiteral("112223330001") << CnpjVerdict::Mismatch;
    // A gap or a non-digit among the first twelve decides the verdict before the check digits
    // matter.
    QTest::newRow("blank among the first twelve") << QStringLiteral("11.222.3_3/0001-81") << CnpjVerdict::Incomplete;
    QTest::newRow("space among the first twelve") << QStringLiteral("11.222.333/ 001-81") << CnpjVerdict::Incomplete;
    QTest::newRow("partly typed") << QStringLiteral("11.2__.___/____-__") << CnpjVerdict::Incomplete;
    QTest::newRow("too short") << QStringLiteral("1122") << CnpjVerdict::Incomplete;
    QTest::newRow("letter") << QStringLiteral("1A.222.333/0001-81") << CnpjVerdict::Incomplete;
    // QChar::isDigit accepts this Arabic-Indic one, so the check has to be limited to 0-9.
    QTest::newRow("other script digit") << QString::fromUtf8("١1.222.333/0001-81") << CnpjVerdict::Incomplete;
}

void TestDirectoryCnpj::checksTheDigits()
{
    QFETCH(QString, shown);
    QFETCH(CnpjVerdict, verdict);
    QCOMPARE(verificarCnpj(shown), verdict);
}

QTEST_GUILESS_MAIN(TestDirectoryCnpj)
#include "test_directory_cnpj.moc"
