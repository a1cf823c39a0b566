// The reader on hand-made BIFF8 records: every cell record kind, strings across CONTINUE
// records, formula results, and the container variants (mini stream, version 4, "Book").
#include "SheetTestTools.h"

#include "sheet/CompoundFile.h"
#include "sheet/WorkbookReader.h"

#include "data/Error.h"

#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;

// Lets CellValue travel through the QVariant-based test columns. The macro has to stand at global
// scope, before the first use in addColumn or QFETCH.
Q_DECLARE_METATYPE(cotacao::sheet::CellValue)

namespace {

// An XF record of 20 bytes in which only the format number varies. Cells refer to an XF by its
// position among these records, so the order in which they are appended matters.
QByteArray xf(quint16 format)
{
    return record(0x00E0, le16(0) + le16(format) + QByteArray(16, '\0'));
}

// A FORMULA record with an 8-byte cached result and an expression of length zero. The reader
// therefore has to take the value from the cache. Row and column count from 0.
QByteArray formula(quint16 row, quint16 column, const QByteArray &result)
{
    return record(0x0006, cellHead(row, column) + result + le16(0) + le32(0) + le16(0));
}

// A cached result that is not a number: 0xFFFF in the last two bytes marks it, byte 0 gives the
// kind (0 string, 1 boolean, 2 error, 3 empty) and byte 2 the boolean or error code.
QByteArray specialResult(quint8 type, quint8 value)
{
    QByteArray r(8, '\0');
    r[0] = char(type);
    r[2] = char(value);
    r[6] = r[7] = char(0xFF);
    return r;
}

// The integer fills the upper 30 bits, bit 1 marks it as an integer and bit 0 asks for division by
// 100: 1999 with div100 gives 1999 * 4 + 3 = 7999. The value must fit 30 signed bits. The cast
// makes shifting a negative value well defined.
quint32 rkInteger(qint32 v, bool div100 = false)
{
    return (quint32(v) << 2) | 0x02 | (div100 ? 1 : 0);
}

// Keeps the upper 30 bits of the double and leaves both flag bits clear. The lower 34 bits are
// lost, so use it only for values such as 2.5 or 0.5 where they are zero.
quint32 rkDouble(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return quint32(bits >> 32) & 0xFFFFFFFC;
}

// Strings split across CONTINUE records in every way the format allows.
QByteArray continuedSst()
{
    // The total count of strings and the count of distinct ones, both 4.
    QByteArray first = le32(4) + le32(4);
    // 1: "ABCDEF", first half 8-bit, the rest after the border in UTF-16.
    first += le16(6) + QByteArray(1, 0) + QByteArray("ABC");
    // Characters resumed after a border start with a new flag byte, which may change their width.
    // The length is not repeated: the 6 announced earlier covers three 8-bit and three UTF-16
    // characters.
    QByteArray second = QByteArray(1, 1) + le16(u'D') + le16(0x20AC) + le16(u'F');
    // 2: rich text, its formatting runs cut by the next border.
    second += le16(2) + QByteArray(1, 0x08) + le16(2) + QByteArray("rt") + QByteArray(5, '\x11');
    // Two formatting runs take 8 bytes: five before the border and these three after it. Unlike
    // characters, they resume without a flag byte, and reading one here would shift everything
    // that follows.
    QByteArray third = QByteArray(3, '\x22');
    // 3: phonetic data to skip, then 4: a string whose header starts the next record.
    third += le16(3) + QByteArray(1, 0x04) + le32(6) + QByteArray("ext") + QByteArray(6, '\x33');
    QByteArray fourth = le16(2) + QByteArray(1, 1) + le16(0xE7) + le16(0xE3);
    return record(0x00FC, first) + record(0x003C, second) + record(0x003C, third) + record(0x003C, fourth);
}

// Builds the file in memory and reads it back. The workbook is returned by value, so callers that
// keep a reference to its sheet first store it in a local variable.
Workbook readCrafted(const CraftedBook &book)
{
    return readWorkbook(craftedFile(book));
}

} // namespace

// Records carry rows and columns from 0 while Sheet counts from 1, so a record at (1, 2) is
// checked at (2, 3).
class TestSheetReader : public QObject
{
    Q_OBJECT

private slots:
    void cellRecords_data();
    void cellRecords();
    void sharedStringsAcrossContinue();
    void formulaResults_data();
    void formulaResults();
    void formulaStringAcrossContinueAfterSharedFormula();
    void displayedTextFollowsXfFormat();
    void dimensionsAreNotTrusted();
    void embeddedChartRecordsAreSkipped();
    void laterCellReplacesEarlier();
    void onlyWorksheetsAreListed();
    void containerVariants_data();
    void containerVariants();
};

// Every row places its cell at record position (1, 2), because cellRecords() looks at that one
// cell.
void TestSheetReader::cellRecords_data()
{
    QTest::addColumn<QByteArray>("cellRecord");
    QTest::addColumn<CellValue>("expected");

    QTest::newRow("NUMBER") << record(0x0203, cellHead(1, 2) + le64(-12.75)) << CellValue::fromNumber(-12.75);
    // A negative integer checks that the upper 30 bits are read with their sign.
    QTest::newRow("RK integer") << record(0x027E, cellHead(1, 2) + le32(rkInteger(-1234))) << CellValue::fromNumber(-1234);
    QTest::newRow("RK integer/100") << record(0x027E, cellHead(1, 2) + le32(rkInteger(1999, true)))
                                    << CellValue::fromNumber(19.99);
    QTest::newRow("RK double") << record(0x027E, cellHead(1, 2) + le32(rkDouble(2.5))) << CellValue::fromNumber(2.5);
    QTest::newRow("LABEL 8-bit") << record(0x0204, cellHead(1, 2) + unicodeString16(QStringLiteral("Preço"), false))
                                 << CellValue::fromText(QStringLiteral("Preço"));
    // The euro sign lies outside Latin-1, so this text needs the 16-bit form.
    QTest::newRow("LABEL UTF-16") << record(0x0204, cellHead(1, 2) + unicodeString16(QStringLiteral("5 €"), true))
                                  << CellValue::fromText(QStringLiteral("5 €"));
    // The second byte tells a boolean (0) from an error code (1). The explicit length is needed
    // because a zero byte would otherwise end the literal.
    QTest::newRow("BOOLERR true") << record(0x0205, cellHead(1, 2) + QByteArray("\x01\x00", 2))
                                  << CellValue::fromBool(true);
    QTest::newRow("BOOLERR #N/A") << record(0x0205, cellHead(1, 2) + QByteArray("\x2A\x01", 2))
                                  << CellValue::fromError(CellError::NA);
    QTest::newRow("BLANK") << record(0x0201, cellHead(1, 2)) << CellValue();
    // Covers columns 0 to 2 with three XF numbers and the last column at the end, so the tested
    // cell is the last of the run.
    QTest::newRow("MULBLANK") << record(0x00BE, le16(1) + le16(0) + le16(15) + le16(15) + le16(15) + le16(2))
                              << CellValue();
}

void TestSheetReader::cellRecords()
{
    QFETCH(QByteArray, cellRecord);
    QFETCH(CellValue, expected);
    CraftedBook book;
    book.sheetRecords = {cellRecord};
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.value(2, 3), expected);
    // Blank records must leave no stored cell behind, not merely one with an empty value.
    QCOMPARE(sheet.cells().size(), expected.isEmpty() ? 0 : 1);
}

void TestSheetReader::sharedStringsAcrossContinue()
{
    CraftedBook book;
    book.globals = continuedSst();
    // One LABELSST per shared string, going down the first column, with i serving as both row and
    // string index.
    for (quint32 i = 0; i < 4; ++i)
        book.sheetRecords.append(record(0x00FD, cellHead(quint16(i), 0) + le32(i)));
    // MULRK after them: three numbers in one record.
    book.sheetRecords.append(record(0x00BD, le16(0) + le16(1) + le16(15) + le32(rkInteger(7)) + le16(15)
                                                + le32(rkDouble(0.5)) + le16(15) + le32(rkInteger(-3)) + le16(3)));
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.value(1, 1).text, QStringLiteral("ABCD€F"));
    QCOMPARE(sheet.value(2, 1).text, QStringLiteral("rt"));
    QCOMPARE(sheet.value(3, 1).text, QStringLiteral("ext"));
    // The last string comes out right only if the formatting runs and phonetic data before it were
    // skipped by their exact sizes.
    QCOMPARE(sheet.value(4, 1).text, QStringLiteral("çã"));
    QCOMPARE(sheet.value(1, 2), CellValue::fromNumber(7));
    QCOMPARE(sheet.value(1, 3), CellValue::fromNumber(0.5));
    QCOMPARE(sheet.value(1, 4), CellValue::fromNumber(-3));
}

void TestSheetReader::formulaResults_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<CellValue>("expected");
    QTest::addColumn<QString>("displayed");

    // The text of a string formula comes in this separate STRING record, which names no cell and
    // belongs to the formula before it.
    const QByteArray string = record(0x0207, unicodeString16(QStringLiteral("total"), false));
    QTest::newRow("number") << QList<QByteArray>{formula(0, 0, le64(41.5))} << CellValue::fromNumber(41.5) << "41.5";
    QTest::newRow("string") << QList<QByteArray>{formula(0, 0, specialResult(0, 0)), string}
                            << CellValue::fromText(QStringLiteral("total")) << "total";
    QTest::newRow("bool") << QList<QByteArray>{formula(0, 0, specialResult(1, 1))} << CellValue::fromBool(true) << "TRUE";
    QTest::newRow("error") << QList<QByteArray>{formula(0, 0, specialResult(2, 0x07))}
                           << CellValue::fromError(CellError::DivZero) << "#DIV/0!";
    QTest::newRow("empty string") << QList<QByteArray>{formula(0, 0, specialResult(3, 0))} << CellValue() << "";
    // The promised STRING does not come: a NUMBER for another cell follows, and the formula cell
    // must stay empty.
    QTest::newRow("string never given") << QList<QByteArray>{formula(0, 0, specialResult(0, 0)),
                                                             record(0x0203, cellHead(5, 5) + le64(1))}
                                        << CellValue() << "";
    // Without a formula waiting for it, a STRING must not overwrite the number before it.
    QTest::newRow("stray STRING") << QList<QByteArray>{record(0x0203, cellHead(0, 0) + le64(3)), string}
                                  << CellValue::fromNumber(3) << "3";
}

void TestSheetReader::formulaResults()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(CellValue, expected);
    QFETCH(QString, displayed);
    CraftedBook book;
    book.sheetRecords = records;
    // The cell is copied because the workbook is a temporary that is gone after this statement.
    const Cell cell = readCrafted(book).firstSheet().cell(1, 1);
    QCOMPARE(cell.value, expected);
    QCOMPARE(cell.displayText, displayed);
}

void TestSheetReader::formulaStringAcrossContinueAfterSharedFormula()
{
    // 301 characters: 200 go as 8-bit into the STRING record and the other 101 as UTF-16 into
    // CONTINUE, since the euro sign at the end has no Latin-1 form.
    const QString longText = QString(300, u'x') + QStringLiteral("€");
    QByteArray head = le16(quint16(longText.size())) + QByteArray(1, 0) + longText.left(200).toLatin1();
    QByteArray rest = QByteArray(1, 1);
    for (QChar c : longText.mid(200))
        rest += le16(c.unicode());
    CraftedBook book;
    // The shared formula record stands between FORMULA and its STRING, so the reader must keep
    // waiting for the text across it.
    book.sheetRecords = {formula(2, 1, specialResult(0, 0)), record(0x04BC, QByteArray(10, '\0')), record(0x0207, head),
                         record(0x003C, rest)};
    QCOMPARE(readCrafted(book).firstSheet().value(3, 2).text, longText);
}

void TestSheetReader::displayedTextFollowsXfFormat()
{
    CraftedBook book;
    // Defines custom format 164, then five XF records, numbered 0 to 4 by position. The last
    // points to format 999, which is not defined here.
    book.globals = record(0x041E, le16(164) + unicodeString16(QStringLiteral("#,##0.000"), false)) + xf(0) + xf(164)
                 + xf(10) + xf(14) + xf(999);
    // The third argument of cellHead picks the XF. Cell 4 reaches the undefined format, and 77
    // lies past the five entries.
    book.sheetRecords = {record(0x0203, cellHead(0, 0, 0) + le64(1234.5)), record(0x0203, cellHead(0, 1, 1) + le64(1234.5)),
                         record(0x0203, cellHead(0, 2, 2) + le64(0.125)),  record(0x0203, cellHead(0, 3, 3) + le64(45292)),
                         record(0x0203, cellHead(0, 4, 4) + le64(2.5)),    record(0x0203, cellHead(0, 5, 77) + le64(2.5))};
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.displayText(1, 1), QStringLiteral("1234.5"));
    QCOMPARE(sheet.displayText(1, 2), QStringLiteral("1,234.500"));
    QCOMPARE(sheet.displayText(1, 3), QStringLiteral("12.50%"));
    QCOMPARE(sheet.displayText(1, 4), QStringLiteral("01/01/2024"));
    QCOMPARE(sheet.displayText(1, 5), QStringLiteral("2.5")); // unknown format number: General
    QCOMPARE(sheet.displayText(1, 6), QStringLiteral("2.5")); // XF beyond the table: General
}

void TestSheetReader::dimensionsAreNotTrusted()
{
    CraftedBook book;
    // DIMENSIONS claims one row and one column, yet the only cell sits at (9, 7). The cell must be
    // kept and the counts must follow it, giving 10 rows and 8 columns.
    book.sheetRecords = {record(0x0200, le32(0) + le32(1) + le16(0) + le16(1) + le16(0)),
                         record(0x0203, cellHead(9, 7) + le64(8))};
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.value(10, 8), CellValue::fromNumber(8));
    QCOMPARE(sheet.rowCount(), 10);
    QCOMPARE(sheet.columnCount(), 8);
}

void TestSheetReader::embeddedChartRecordsAreSkipped()
{
    CraftedBook book;
    // A BOF with type 0x0020 opens a chart substream nested inside the sheet, and the next EOF
    // record closes only that.
    const QByteArray chartBof = record(0x0809, le16(0x0600) + le16(0x0020) + QByteArray(12, '\0'));
    // 666 belongs to the chart and must not appear. The 3 after the chart's EOF must, so the
    // reader may not stop at the first EOF it meets.
    book.sheetRecords = {record(0x0203, cellHead(0, 0) + le64(1)), chartBof, record(0x0203, cellHead(0, 1) + le64(666)),
                         record(0x000A, {}), record(0x0203, cellHead(0, 2) + le64(3))};
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.value(1, 1), CellValue::fromNumber(1));
    QVERIFY(sheet.value(1, 2).isEmpty());
    QCOMPARE(sheet.value(1, 3), CellValue::fromNumber(3));
}

void TestSheetReader::laterCellReplacesEarlier()
{
    CraftedBook book;
    // Row 0 goes from number to text. Row 1 goes from a number to an empty formula result, which
    // must remove the stored cell, leaving one in total.
    book.sheetRecords = {record(0x0203, cellHead(0, 0) + le64(1)),
                         record(0x0204, cellHead(0, 0) + unicodeString16(QStringLiteral("novo"), false)),
                         record(0x0203, cellHead(1, 0) + le64(2)), formula(1, 0, specialResult(3, 0))};
    const Workbook workbook = readCrafted(book);
    const Sheet &sheet = workbook.firstSheet();
    QCOMPARE(sheet.value(1, 1).text, QStringLiteral("novo"));
    QVERIFY(sheet.value(2, 1).isEmpty());
    QCOMPARE(sheet.cells().size(), 1);
}

void TestSheetReader::onlyWorksheetsAreListed()
{
    // A chart sheet listed first does not count: the first worksheet is the second entry.
    CraftedBook book;
    book.sheetRecords = {record(0x0203, cellHead(0, 0) + le64(5))};
    QByteArray stream = craftedStream(book);
    // A BOUNDSHEET entry of type 2, a chart, with a five-letter 8-bit name. Its stream offset
    // stays 0, so it has to be passed over by type.
    const QByteArray chart = record(0x0085, le32(0) + QByteArray(1, 0) + QByteArray(1, 2) + QByteArray(1, 5)
                                                + QByteArray(1, 0) + QByteArray("Graf1"));
    // Finds the worksheet's own entry by its record number in little-endian bytes. This relies on
    // the pair 85 00 not occurring earlier in the stream.
    const qsizetype firstBoundSheet = stream.indexOf(QByteArray("\x85\x00", 2));
    stream.insert(firstBoundSheet, chart);
    // The worksheet's entry now begins after the inserted one; 4 more bytes skip its record header
    // and reach the offset field.
    const qsizetype offsetAt = firstBoundSheet + chart.size() + 4;
    // The offset is absolute, and the insertion moved the worksheet along by chart.size() bytes.
    // Left unchanged, it would point before the sheet's start.
    const quint32 sheetOffset = quint32(qFromLittleEndian<quint32>(stream.constData() + offsetAt) + chart.size());
    stream.replace(offsetAt, 4, le32(sheetOffset));
    const Workbook wb = readWorkbook(buildCompoundFile(QStringLiteral("Workbook"), stream));
    QCOMPARE(wb.sheets().size(), size_t(1));
    QCOMPARE(wb.firstSheet().name(), QStringLiteral("Dados"));
    QCOMPARE(wb.firstSheet().value(1, 1), CellValue::fromNumber(5));
}

void TestSheetReader::containerVariants_data()
{
    QTest::addColumn<QByteArray>("file");
    CraftedBook book;
    book.sheetRecords = {record(0x0204, cellHead(0, 0) + unicodeString16(QStringLiteral("ok"), false))};
    const QByteArray small = craftedFile(book);
    // Streams under 4096 bytes belong in the mini stream. A larger one would leave the first row
    // testing something other than its name says.
    QVERIFY(craftedStream(book).size() < 4096);
    QTest::newRow("mini stream") << small;
    QTest::newRow("regular sectors") << craftedFile(book, QStringLiteral("Workbook"), true);
    QTest::newRow("stream named Book") << craftedFile(book, QStringLiteral("Book"), true);
    // Stream names in a compound file compare without regard to case.
    QTest::newRow("name in other case") << craftedFile(book, QStringLiteral("WORKBOOK"));
    QTest::newRow("version 4, 4096-byte sectors") << version4CompoundFile(QStringLiteral("Workbook"), craftedStream(book));
}

// The same stream contents must read alike from every container, so one cell is enough to show
// that the stream was found and joined correctly.
void TestSheetReader::containerVariants()
{
    QFETCH(QByteArray, file);
    QCOMPARE(readWorkbook(file).firstSheet().value(1, 1).text, QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TestSheetReader)
#include "test_sheet_reader.moc"
