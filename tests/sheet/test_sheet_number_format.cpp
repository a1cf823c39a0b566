// Displayed texts of numbers under Excel format codes; LibreOffice serves as an oracle for
// the formats whose look does not depend on the locale.
#include "SheetTestTools.h"

#include "sheet/NumberFormat.h"
#include "sheet/WorkbookReader.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;

namespace {

// One number and the format code to show it under. There is no expected text because LibreOffice
// supplies it at run time. The code is later widened with fromLatin1, so it must stay within
// Latin-1.
struct Case
{
    double value;
    const char *code;
};

// Formats LibreOffice shows as Excel does in an English locale. (Its General keeps all 15
// digits instead of fitting a standard column, so long General numbers are left out.)
const Case OracleCases[] = {
    {0, "General"},
    {12.5, "General"},
    {-7, "General"},
    {123456.789, "General"},
    {0.001234, "General"},
    {1.005, "0.00"},
    {3, "# ?/?"},
    {0.5, "0.0,"},
    {1234567, "0.0,,"},
    {3, "0"},
    {2.5, "0"},
    {-2.5, "0"},
    {1234.5678, "0.00"},
    {0.005, "0.00"},
    {-0.001, "0.00"},
    {1234567.891, "#,##0.00"},
    {-1234567.891, "#,##0.00"},
    {999.999, "#,##0.00"},
    {0.5, "#,##0"},
    {0.125, "0%"},
    {0.12345, "0.00%"},
    {-0.5, "0.00%"},
    {12345.678, "0.00E+00"},
    {0.00012, "0.00E+00"},
    {45292.75, "yyyy-mm-dd hh:mm:ss"},
    {45292.5, "dd/mm/yyyy"},
    {0.75, "hh:mm"},
    {1.25, "[h]:mm:ss"},
    {1234.5, "#,##0.00;(#,##0.00);\"zero\""},
    {-1234.5, "#,##0.00;(#,##0.00);\"zero\""},
    {0, "#,##0.00;(#,##0.00);\"zero\""},
    {42, "\"R$ \"0.00"},
    {7, "000"},
    {12.3, "0.0##"},
    {1.5, "# ?/?"},
    {0.75, "# ?/?"},
    {5.25, "# ?\?/?\?"},
    {3.125, "0.00\" kg\""},
};

} // namespace

class TestSheetNumberFormat : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void agreesWithLibreOffice();
};

// Feeds formats(), which Qt Test pairs with this method by the _data suffix. The expected texts
// are fixed here, so these rows run without LibreOffice and can hold what the oracle table leaves
// out, such as long General numbers.
void TestSheetNumberFormat::formats_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");

    // Values are written as doubles (1234.0, not 1234) because Qt checks the streamed type against
    // the column's declared type.
    QTest::newRow("general integer") << 1234.0 << "General"
                                     << "1234";
    // The sum is stored as 0.30000000000000004, so the noise in the last digits must not reach the
    // text.
    QTest::newRow("general fraction") << 0.1 + 0.2 << ""
                                      << "0.3";
    // General fits a width of eleven characters: "0." plus nine digits here. Eleven whole digits
    // still fit, while twelve switch to an exponent, as the next rows show.
    QTest::newRow("general third") << 1.0 / 3 << "General"
                                   << "0.333333333";
    QTest::newRow("general eleven digits") << 12345678901.0 << "General"
                                           << "12345678901";
    QTest::newRow("general large") << 123456789012.0 << "General"
                                   << "1.23457E+11";
    QTest::newRow("general small") << 0.00001 << "General"
                                   << "1E-05";
    QTest::newRow("general negative") << -0.5 << "General"
                                      << "-0.5";
    // Rounding half to even would give 2 here, and rounding half up would give -2 in the next row.
    QTest::newRow("integer rounds half away") << 2.5 << "0"
                                              << "3";
    QTest::newRow("negative half away") << -2.5 << "0"
                                        << "-3";
    // The nearest double to 1.005 lies slightly below it, so rounding the binary value would give
    // 1.00. The expected 1.01 needs rounding on the decimal digits.
    QTest::newRow("decimal tie in binary") << 1.005 << "0.00"
                                           << "1.01";
    QTest::newRow("carry to new digit") << 999.996 << "0.00"
                                        << "1000.00";
    // The sign has to be decided after rounding, or this would read "-0.00".
    QTest::newRow("negative rounding to zero") << -0.001 << "0.00"
                                               << "0.00";
    QTest::newRow("grouping") << 1234567.891 << "#,##0.00"
                              << "1,234,567.89";
    QTest::newRow("grouping negative") << -1000.0 << "#,##0"
                                       << "-1,000";
    QTest::newRow("grouping small") << 12.0 << "#,##0"
                                    << "12";
    // A # prints no digit for a zero, so nothing is left. In the next row it likewise drops the
    // zero before the point.
    QTest::newRow("hash only zero") << 0.0 << "#"
                                    << "";
    QTest::newRow("hash point") << 0.5 << "#.00"
                                << ".50";
    QTest::newRow("optional decimals") << 12.3 << "0.0##"
                                       << "12.3";
    // A ? holds the place of a missing digit with a space, so two trailing spaces are part of the
    // result.
    QTest::newRow("question padding") << 1.5 << "0.0??"
                                      << "1.5  ";
    // Each trailing comma divides by 1000: 1234567 becomes 1.234567, then 1.2.
    QTest::newRow("thousands scaling") << 1234567.0 << "0.0,,"
                                       << "1.2";
    // Scaling comes before rounding: 0.125 becomes 12.5, and the half goes away from zero to 13.
    QTest::newRow("percent") << 0.125 << "0%"
                             << "13%";
    QTest::newRow("percent decimals") << 0.12345 << "0.00%"
                                      << "12.35%";
    QTest::newRow("scientific") << 12345.678 << "0.00E+00"
                                << "1.23E+04";
    QTest::newRow("scientific small") << 0.00012 << "0.00E+00"
                                      << "1.20E-04";
    // Three whole-digit places make the exponent a multiple of three: 12345 is 12.345E+3, not
    // 1.2345E+4.
    QTest::newRow("engineering") << 12345.0 << "##0.0E+0"
                                 << "12.3E+3";
    // The second section receives the magnitude, so the parentheses replace the minus sign instead
    // of joining it.
    QTest::newRow("sections negative") << -5.0 << "0.00;(0.00)"
                                       << "(5.00)";
    QTest::newRow("sections zero") << 0.0 << "0;-0;\"zero\""
                                   << "zero";
    QTest::newRow("colour ignored") << -3.0 << "0;[Red]-0"
                                    << "-3";
    // Only the symbol between "$" and the hyphen is shown. The bracket does not switch the
    // separators, which stay English.
    QTest::newRow("currency bracket") << 1234.5 << "[$R$-416] #,##0.00"
                                      << "R$ 1,234.50";
    // After C++ unescaping the code is 0" un\.", and within quotes the backslash is an ordinary
    // character that must be kept. Outside quotes, as in the next row, it only marks the next
    // character as literal.
    QTest::newRow("quoted and escaped") << 2.0 << "0\" un\\.\""
                                        << "2 un\\.";
    QTest::newRow("escaped char") << 2.0 << "0\\x"
                                  << "2x";
    // An underscore reserves the width of the character after it, shown here as one space. The
    // fill character after a star, in the next row, adds nothing because a plain text has no
    // column width to fill.
    QTest::newRow("padding underscore") << 5.0 << "0_);(0)"
                                        << "5 ";
    QTest::newRow("fill star") << 5.0 << "**0"
                               << "5";
    QTest::newRow("fraction") << 1.5 << "# ?/?"
                              << "1 1/2";
    QTest::newRow("fraction only") << 0.75 << "?/?"
                                   << "3/4";
    // The whole part is zero and # hides it, but the literal space after it stays.
    QTest::newRow("fraction no whole part") << 0.75 << "# ?/?"
                                            << " 3/4";
    // A fixed denominator is not reduced: 0.3 * 8 = 2.4 rounds to 2, giving 2/8 and not 1/4.
    QTest::newRow("fraction fixed denominator") << 2.3 << "# ?/8"
                                                << "2 2/8";
    // The unused fraction becomes blanks of equal width: the separating space plus three for
    // "?/?".
    QTest::newRow("fraction whole") << 3.0 << "# ?/?"
                                    << "3    ";
    // 1e20 exceeds the range of a 64-bit integer, so the whole part cannot be split off that way
    // and the exponent form is expected.
    QTest::newRow("fraction of a huge number") << 1e20 << "# ?/?"
                                               << "1E+20";
    QTest::newRow("fraction padded") << 5.25 << "# ?\?/?\?"
                                     << "5  1/4 ";
    QTest::newRow("text section for number") << 4.0 << "@"
                                             << "4";
    QTest::newRow("date") << 45292.0 << "dd/mm/yyyy"
                          << "01/01/2024";
    QTest::newRow("date time") << 45292.75 << "yyyy-mm-dd hh:mm:ss"
                               << "2024-01-01 18:00:00";
    QTest::newRow("month names") << 45323.0 << "d mmm yy, mmmm dddd"
                                 << "1 Feb 24, February Thursday";
    QTest::newRow("am pm") << 0.5625 << "h:mm AM/PM"
                           << "1:30 PM";
    QTest::newRow("midnight am pm") << 0.0 << "h AM/PM"
                                    << "12 AM";
    // The value is 3659.9999 seconds, so cutting instead of rounding would show 1:00. An m after
    // an h means minutes, not months.
    QTest::newRow("minutes after hours") << 0.04236111 << "h:mm"
                                         << "1:01";
    QTest::newRow("minutes before seconds") << 0.000706018 << "mm:ss"
                                            << "01:01";
    // Brackets let hours run past a day: 1.25 days is 30 hours, where a plain h would show 6.
    QTest::newRow("elapsed hours") << 1.25 << "[h]:mm:ss"
                                   << "30:00:00";
    // About 1.050002 seconds, just over the tie, so tenths round up to 1.1.
    QTest::newRow("tenths of seconds") << 0.0000121528 << "mm:ss.0"
                                       << "00:01.1";
    // The time is under 9 milliseconds short of midnight. Rounding must happen before the date is
    // split off, or the day would stay 01/01.
    QTest::newRow("rounding carries to next day") << 45292.9999999 << "dd/mm/yyyy hh:mm:ss"
                                                  << "02/01/2024 00:00:00";
    // Excel counts a 29 February 1900 that never existed. The two rows after this one pin the days
    // on both sides of it.
    QTest::newRow("1900 leap day") << 60.0 << "dd/mm/yyyy"
                                   << "29/02/1900";
    QTest::newRow("day before it") << 59.0 << "dd/mm/yyyy"
                                   << "28/02/1900";
    QTest::newRow("day after it") << 61.0 << "dd/mm/yyyy"
                                  << "01/03/1900";
    QTest::newRow("negative date") << -1.0 << "dd/mm/yyyy"
                                   << "########";
    QTest::newRow("built-in short date") << 45292.0 << builtInFormatCode(14) << "01/01/2024";
    QTest::newRow("built-in accounting") << -1234.5 << builtInFormatCode(43) << " (1,234.50)";
}

void TestSheetNumberFormat::formats()
{
    QFETCH(double, value);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(formatNumber(value, code), expected);
}

// Writes the table to an .xls file, then has LibreOffice and our reader each turn that file into
// texts and compares them. This covers the reader's handling of formats as well as the formatter.
void TestSheetNumberFormat::agreesWithLibreOffice()
{
    QTemporaryDir dir;
    QJsonArray cells;
    int row = 1;
    // Sheet rows count from 1, so table entry i lands in row i + 1, and row ends one past the last
    // row used.
    for (const Case &c : OracleCases)
        cells.append(QJsonArray{row++, 1, QStringLiteral("number"), c.value, QString::fromLatin1(c.code)});
    const QString path = dir.filePath(QStringLiteral("formatos.xls"));
    const QString failure = xlwtWrite(cells, path);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QString error;
    const QList<QStringList> csv = libreOfficeCsv(path, dir.path(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const Workbook book = readWorkbookFile(path);
    // Differences are collected so that one run reports them all. The last three texts go into a
    // single arg() call, which keeps a percent sign in a format code from being taken for a
    // placeholder.
    QStringList differences;
    for (int r = 1; r < row; ++r) {
        const QString ours = book.firstSheet().displayText(r, 1);
        // value() yields an empty text for a row or column absent from the CSV, so short output
        // shows up as a difference instead of an out-of-range access.
        const QString theirs = csv.value(r - 1).value(0);
        if (ours != theirs)
            differences << QStringLiteral("%1 \"%2\": ours \"%3\", LibreOffice \"%4\"")
                               .arg(OracleCases[r - 1].value)
                               .arg(QString::fromLatin1(OracleCases[r - 1].code), ours, theirs);
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestSheetNumberFormat)
#include "test_sheet_number_format.moc"
