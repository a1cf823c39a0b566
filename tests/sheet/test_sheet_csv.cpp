// Price spreadsheets saved as CSV, the numbers written as text in a file's decimal style, and
// the reading of a spreadsheet by its content rather than its name.
#include "sheet/DecimalText.h"
#include "sheet/PriceSheet.h"
#include "sheet/PriceSheetCsv.h"
#include "sheet/SheetDump.h"
#include "sheet/SpreadsheetReader.h"

#include "data/Error.h"
#include "data/Windows1252.h"

#include <QtTest>

#include <optional>

using namespace cotacao::sheet;
using namespace Qt::StringLiterals;

// Needed for the "number" column, where an empty optional means that the text must be refused.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The escapes spell the UTF-8 bytes of the accented letters, so they do not depend on how this
// source is encoded. This header pairs semicolons with CRLF, the next one commas with LF.
const QByteArray Header = "Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observa\xC3\xA7\xC3\xA3o\r\n";
const QByteArray CommaHeader = "Codigo,Produto,Fabricante,Qtd,Preco,CNA,Observa\xC3\xA7\xC3\xA3o\n";

// A dump line holds row, column, type, value and shown text, separated by tabs. Empty cells have
// no line.
const QString HeaderDump = u"1\t1\ttext\tCodigo\tCodigo\n1\t2\ttext\tProduto\tProduto\n"
                           u"1\t3\ttext\tFabricante\tFabricante\n1\t4\ttext\tQtd\tQtd\n1\t5\ttext\tPreco\tPreco\n"
                           u"1\t6\ttext\tCNA\tCNA\n1\t7\ttext\tObservação\tObservação\n"_s;

// Gives an empty string when the bytes are accepted, so a test expecting a message then fails by
// itself.
QString errorOf(const QByteArray &bytes)
{
    try {
        readSpreadsheet(bytes);
    } catch (const cotacao::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// The CSV tests check two stages: readSpreadsheet keeps each field as text and notes the file's
// decimal style, and readDecimalText later turns such text into a number under that style.
class TestSheetCsv : public QObject
{
    Q_OBJECT

private slots:
    void decimalText_data();
    void decimalText();
    void readsCsv_data();
    void readsCsv();
    void refusesCsv_data();
    void refusesCsv();
    void readsByContent();
    void refusesUnknownContent_data();
    void refusesUnknownContent();
    void writesWhatItReads();
};

void TestSheetCsv::decimalText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("commaDecimals");
    QTest::addColumn<std::optional<double>>("number");
    const std::optional<double> none;
    QTest::newRow("comma decimal") << u"1234,56"_s << true << std::optional(1234.56);
    // In comma style the point groups thousands and the comma marks decimals, so this is 1234.56;
    // with the flag false the two swap roles.
    QTest::newRow("grouped") << u"1.234,56"_s << true << std::optional(1234.56);
    QTest::newRow("grouped twice") << u"-1.234.567"_s << true << std::optional(-1234567.0);
    QTest::newRow("blanks around") << u" 3,25 "_s << true << std::optional(3.25);
    QTest::newRow("exponent") << u"1,5E3"_s << true << std::optional(1500.0);
    QTest::newRow("no integer part") << u",5"_s << true << std::optional(0.5);
    // A group needs exactly three digits, so "12.5" is refused rather than read as 125.
    QTest::newRow("point in comma style") << u"12.5"_s << true << none;
    QTest::newRow("group of two") << u"1.23,4"_s << true << none;
    QTest::newRow("group of four") << u"1.2345"_s << true << none;
    // Once a group mark is used, the first group may have at most three digits; without marks,
    // "1234,56" above is fine.
    QTest::newRow("first group of four") << u"1234.567"_s << true << none;
    QTest::newRow("trailing group mark") << u"1."_s << true << none;
    QTest::newRow("two decimal marks") << u"1,2,3"_s << true << none;
    QTest::newRow("point decimal") << u"15.75"_s << false << std::optional(15.75);
    QTest::newRow("comma grouped") << u"1,000.5"_s << false << std::optional(1000.5);
    // The mirror of "12.5" above: refused rather than read as 25.
    QTest::newRow("comma in point style") << u"2,5"_s << false << none;
    QTest::newRow("empty") << QString() << false << none;
    QTest::newRow("a sign only") << u"-"_s << false << none;
    QTest::newRow("a word") << u"dez"_s << false << none;
    QTest::newRow("unit after") << u"10 kg"_s << false << none;
    // Beyond the range of a double, so it gives no number instead of infinity.
    QTest::newRow("too large") << u"1e999"_s << false << none;
}

void TestSheetCsv::decimalText()
{
    QFETCH(QString, text);
    QFETCH(bool, commaDecimals);
    QFETCH(std::optional<double>, number);
    // Comparing optionals uses plain ==, so the number must match exactly, without the tolerance
    // QCOMPARE has for bare doubles.
    QCOMPARE(readDecimalText(text, commaDecimals ? CommaDecimals : PointDecimals), number);
}

void TestSheetCsv::readsCsv_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("commaDecimals");
    QTest::addColumn<QString>("dump");
    // Quantity and price stay text as written: "1.234,56" is not converted on reading. The empty
    // columns 3, 6 and 7 leave no line in the dump.
    QTest::newRow("semicolons, UTF-8 with BOM, CRLF")
        << "\xEF\xBB\xBF" + Header + "AB-100;Filtro;;10;1.234,56;;\r\n"
        << true
        << HeaderDump
               + u"2\t1\ttext\tAB-100\tAB-100\n2\t2\ttext\tFiltro\tFiltro\n2\t4\ttext\t10\t10\n"
                 u"2\t5\ttext\t1.234,56\t1.234,56\n"_s;
    // "0012" keeps its zeros, and "1,5" stays text though this file's style is point decimals. The
    // dump writes the line break inside the last field as \n, and the final empty line adds no
    // row.
    QTest::newRow("commas, UTF-8, quoting")
        << CommaHeader + "\"0012\",\"Parafuso, a\xC3\xA7o\",\"diz \"\"sim\"\"\",,\"1,5\",,\"duas\nlinhas\"\n\n"
        << false
        << HeaderDump
               + u"2\t1\ttext\t0012\t0012\n2\t2\ttext\tParafuso, aço\tParafuso, aço\n"
                 u"2\t3\ttext\tdiz \"sim\"\tdiz \"sim\"\n2\t5\ttext\t1,5\t1,5\n"
                 u"2\t7\ttext\tduas\\nlinhas\tduas\\nlinhas\n"_s;
    // Here ç and ã are single bytes that do not form valid UTF-8, so the reader has to fall back
    // to Windows-1252. The euro sign tells that code page from Latin-1.
    QTest::newRow("Windows-1252") << cotacao::data::windows1252::encode(
        u"Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação\nX;Pré-filtro €;;;;;\n"_s)
                                  << true << HeaderDump + u"2\t1\ttext\tX\tX\n2\t2\ttext\tPré-filtro €\tPré-filtro €\n"_s;
    // Captions in another case, with blanks, quoted, and empty columns after them.
    QTest::newRow("header as others write it")
        << QByteArray("\"CODIGO\"; produto ;Fabricante;QTD;preco;cna;OBSERVA\xC3\x87\xC3\x83O;;\nA;;;;;;;;x\n") << true
        << u"1\t1\ttext\tCODIGO\tCODIGO\n1\t2\ttext\t produto \t produto \n1\t3\ttext\tFabricante\tFabricante\n"
           u"1\t4\ttext\tQTD\tQTD\n1\t5\ttext\tpreco\tpreco\n1\t6\ttext\tcna\tcna\n"
           u"1\t7\ttext\tOBSERVAÇÃO\tOBSERVAÇÃO\n2\t1\ttext\tA\tA\n2\t9\ttext\tx\tx\n"_s;
}

void TestSheetCsv::readsCsv()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, commaDecimals);
    QFETCH(QString, dump);
    const Workbook book = readSpreadsheet(bytes);
    QCOMPARE(book.sheets().size(), size_t(1));
    QCOMPARE(dumpSheet(book.firstSheet()), dump);
    // The style follows the separator: semicolon files are taken as comma decimals, comma files as
    // point decimals.
    QCOMPARE(book.firstSheet().textDecimalStyle(), std::optional(commaDecimals ? CommaDecimals : PointDecimals));
}

void TestSheetCsv::refusesCsv_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString header = u"O arquivo CSV não tem o cabeçalho esperado: "
                           u"Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação."_s;
    QTest::newRow("six captions") << QByteArray("Codigo;Produto;Fabricante;Qtd;Preco;CNA\n") << header;
    QTest::newRow("another caption") << QByteArray("Codigo;Produto;Fabricante;Qtd;Valor;CNA;Obs\n") << header;
    QTest::newRow("tab separated") << QByteArray("Codigo\tProduto\tFabricante\tQtd\tPreco\tCNA\tObs\n") << header;
    QTest::newRow("mixed separators") << QByteArray("Codigo;Produto,Fabricante;Qtd;Preco;CNA;Obs\n") << header;
    // A correct header on the second line does not help; it has to be the first record.
    QTest::newRow("data before the header") << "A;B;C;D;E;F;G\n" + Header << header;
    // Blank lines still count as text, so the complaint is about the header and not about an
    // unknown format.
    QTest::newRow("blank lines only") << QByteArray("\n\r\n\n") << header;
    // Unlike a file of no bytes, a lone byte order mark is taken as CSV and fails on its header.
    QTest::newRow("byte order mark only") << QByteArray("\xEF\xBB\xBF") << header;
    // An open quote in the first record gives the header message; in a later row, as in the next
    // case, it is reported with its line.
    QTest::newRow("open quote in the header") << QByteArray("\"Codigo;Produto\n") << header;
    QTest::newRow("open quote in a row") << Header + "A;\"aberta\n" << u"aspas abertas na linha 2"_s;
}

void TestSheetCsv::refusesCsv()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString error = errorOf(bytes);
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestSheetCsv::readsByContent()
{
    const QList<PriceRow> items{{u"AB-100"_s, u"Filtro"_s, u"Bosch"_s, 10, 15.75, u"CNA-1"_s, u"Obs"_s}};
    const QByteArray xls = writePriceSheet(items);
    QCOMPARE(spreadsheetKindOf(xls), SpreadsheetKind::Xls);
    const Workbook fromXls = readSpreadsheet(xls);
    // An XLS cell holds a real number, so the price needs no text conversion and the sheet has no
    // decimal style, as the next check shows.
    QCOMPARE(fromXls.firstSheet().value(2, ColumnPreco), CellValue::fromNumber(15.75));
    QVERIFY(!fromXls.firstSheet().textDecimalStyle());

    const QByteArray csv = writePriceSheetCsv(items);
    QCOMPARE(spreadsheetKindOf(csv), SpreadsheetKind::Csv);
    // The signature alone decides the kind; no complete archive is needed for this answer.
    QCOMPARE(spreadsheetKindOf(QByteArray("PK\x03\x04", 4)), SpreadsheetKind::Zip);
}

void TestSheetCsv::refusesUnknownContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    // The length is given because the first byte is NUL: without it the array would be empty and
    // repeat the case above.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\x03", 4);
    // Seven bytes counted with the NUL in the middle. The valid header before them does not save
    // the file.
    QTest::newRow("text with a NUL") << Header + QByteArray("A;B\0;C\n", 7);
    QTest::newRow("text with a control character") << Header + "A;\x1B;C\n";
}

void TestSheetCsv::refusesUnknownContent()
{
    QFETCH(QByteArray, bytes);
    // Both entry points must agree: the kind is Unknown, and reading the same bytes throws the
    // matching message.
    QCOMPARE(spreadsheetKindOf(bytes), SpreadsheetKind::Unknown);
    QCOMPARE(errorOf(bytes), u"Formato de planilha não reconhecido."_s);
}

// Our semicolon CSV reads back as the same items, in Excel's Portuguese form.
void TestSheetCsv::writesWhatItReads()
{
    // The first item needs quoting for its semicolon, quotes and line break, and " X-1" must keep
    // its leading blank. The last two set an absent quantity and price against a quantity of 0.
    const QList<PriceRow> items{
        {u"1234"_s, u"Parafuso; aço \"inox\""_s, u"Fábrica"_s, 10, 1234.5, {}, u"duas\nlinhas"_s},
        {u" X-1"_s, {}, {}, std::nullopt, std::nullopt, u"C9"_s, u"Preço €"_s},
        {u"Y"_s, {}, {}, 0, 0.1, {}, {}},
    };
    const QByteArray csv = writePriceSheetCsv(items);
    // The literal is split after the byte order mark because the C of "Codigo" is a hex digit and
    // would be read as part of the \xBF escape.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"
                           "Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observa\xC3\xA7\xC3\xA3o\r\n"));
    const Workbook book = readSpreadsheet(csv);
    const Sheet &sheet = book.firstSheet();
    // The caption row and three items; the line break inside the quoted note must not count as a
    // row.
    QCOMPARE(sheet.rowCount(), 4);
    for (int i = 0; i < items.size(); ++i) {
        const int row = i + 2;
        const PriceRow &item = items[i];
        QCOMPARE(sheet.value(row, ColumnCodigo).text, item.codProFabr);
        QCOMPARE(sheet.value(row, ColumnProduto).text, item.descDescPro);
        QCOMPARE(sheet.value(row, ColumnFabricante).text, item.desFabr);
        // An absent quantity reads back as empty text, while 0 reads back as "0".
        QCOMPARE(sheet.value(row, ColumnQtd).text, item.qtd ? QString::number(*item.qtd) : QString());
        // Dereferencing the style relies on the sheet coming from CSV. Empty text gives no number,
        // which equals the absent price.
        QCOMPARE(readDecimalText(sheet.value(row, ColumnPreco).text, *sheet.textDecimalStyle()), item.preco);
        QCOMPARE(sheet.value(row, ColumnCna).text, item.cna);
        QCOMPARE(sheet.value(row, ColumnObservacao).text, item.observacao);
    }
    // Written with a decimal comma and no thousands mark: 1234.5 becomes "1234,5", not "1.234,5".
    QCOMPARE(sheet.value(2, ColumnPreco).text, u"1234,5"_s);
}

QTEST_GUILESS_MAIN(TestSheetCsv)
#include "test_sheet_csv.moc"
