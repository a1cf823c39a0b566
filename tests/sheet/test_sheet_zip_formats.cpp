// Workbooks as .xlsx and .ods: written by independent writers (openpyxl, LibreOffice) and by
// hand, read by content; and hostile zip containers, each refused with a clear message.
#include "SheetTestTools.h"
#include "ZipTestTools.h"

#include "sheet/SheetDump.h"
#include "sheet/SpreadsheetReader.h"

#include "data/Error.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;
using namespace ziptest;
using namespace Qt::StringLiterals;

namespace {

// Returns the message of a refused file and an empty string for an accepted one, so a file that is
// wrongly accepted fails the comparison with the expected message. Exceptions of other types pass
// through and fail the test.
QString errorOf(const QByteArray &bytes)
{
    try {
        readSpreadsheet(bytes);
    } catch (const cotacao::Error &e) {
        return e.message();
    }
    return QString();
}

// False on a failed open or a short write. The file is closed on return, before Python,
// LibreOffice or the reader opens it.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A flat ODS for LibreOffice to convert: texts, numbers, a bool and formulas. A bool without a
// boolean number style LibreOffice keeps as the number 1.
QString flatOds()
{
    // The formula cells carry no results, so LibreOffice has to calculate them while converting:
    // the concatenation gives AB-100, B1 * 2 gives 25 and 1/0 gives an error. The raw string needs
    // its own delimiter because the first formula contains a closing parenthesis followed by a
    // quote, which would end a plain one.
    return uR"ods(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Itens">
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>Preço € ação</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="12.5"/>
 <table:table-cell office:value-type="boolean" office:boolean-value="true"/>
</table:table-row>
<table:table-row>
 <table:table-cell table:formula="of:=CONCATENATE(&quot;AB-&quot;;&quot;100&quot;)"/>
 <table:table-cell table:formula="of:=[.B1]*2"/>
 <table:table-cell table:formula="of:=1/0"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>  dois  espaços</text:p></table:table-cell>
</table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)ods"_s;
}

// Expected from the .xlsx and the .ods alike. The blanks before and between the words of the last
// text must come back unchanged.
const QString FlatOdsDump = u"1\t1\ttext\tPreço € ação\tPreço € ação\n1\t2\tnumber\t12.5\t12.5\n"
                            u"1\t3\tnumber\t1\t1\n"
                            u"2\t1\ttext\tAB-100\tAB-100\n2\t2\tnumber\t25\t25\n2\t3\terror\t#DIV/0!\t#DIV/0!\n"
                            u"3\t1\ttext\t  dois  espaços\t  dois  espaços\n"_s;

// A flat ODS with number styles as LibreOffice has them (English, so that its own texts read
// as Excel's): a common style, maps for negative numbers and zero, percentage, currency,
// scientific, fraction, thousands, a text after the number, a column's default style.
QString numberStylesFods()
{
    // The styles form chains that a reader has to follow. A cell names a table-cell style such as
    // ce2, which names a number style such as N2. ce11 names none and inherits from Preco in the
    // common styles, which leads to Dois. N3 and N6 hold maps that send a value to another style
    // by its sign. The first column element is repeated three times, so the default style ce5
    // belongs to the fourth column.
    return uR"ods(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:styles>
 <number:number-style style:name="Dois" number:language="en" number:country="US"><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
 <style:style style:name="Preco" style:family="table-cell" style:data-style-name="Dois"/>
</office:styles>
<office:automatic-styles>
 <number:percentage-style style:name="N2" number:language="en" number:country="US"><number:number number:decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
 <number:currency-style style:name="N3P0" style:volatile="true" number:language="en" number:country="US"><number:currency-symbol>R$</number:currency-symbol><number:text> </number:text><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:currency-style>
 <number:currency-style style:name="N3" number:language="en" number:country="US"><number:text>-</number:text><number:currency-symbol>R$</number:currency-symbol><number:text> </number:text><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/><style:map style:condition="value()&gt;=0" style:apply-style-name="N3P0"/></number:currency-style>
 <number:number-style style:name="N4" number:language="en" number:country="US"><number:scientific-number number:decimal-places="2" number:min-integer-digits="1" number:min-exponent-digits="2"/></number:number-style>
 <number:number-style style:name="N5" number:language="en" number:country="US"><number:number number:decimal-places="0" number:min-integer-digits="3"/></number:number-style>
 <number:number-style style:name="N6P0" style:volatile="true" number:language="en" number:country="US"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
 <number:number-style style:name="N6P1" style:volatile="true" number:language="en" number:country="US"><number:text>(</number:text><number:number number:decimal-places="2" number:min-integer-digits="1"/><number:text>)</number:text></number:number-style>
 <number:number-style style:name="N6" number:language="en" number:country="US"><number:text>zero</number:text><style:map style:condition="value()&gt;0" style:apply-style-name="N6P0"/><style:map style:condition="value()&lt;0" style:apply-style-name="N6P1"/></number:number-style>
 <number:number-style style:name="N7" number:language="en" number:country="US"><number:fraction number:min-integer-digits="0" number:min-numerator-digits="1" number:min-denominator-digits="1"/></number:number-style>
 <number:number-style style:name="N8" number:language="en" number:country="US"><number:number number:decimal-places="3" number:min-decimal-places="1" number:min-integer-digits="1"/></number:number-style>
 <number:number-style style:name="N9" number:language="en" number:country="US"><number:number number:decimal-places="0" number:min-integer-digits="1" number:grouping="true" number:display-factor="1000"/></number:number-style>
 <number:number-style style:name="N10" number:language="en" number:country="US"><number:number number:decimal-places="2" number:min-integer-digits="1"/><number:text> kg</number:text></number:number-style>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
 <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>
 <style:style style:name="ce4" style:family="table-cell" style:data-style-name="N4"/>
 <style:style style:name="ce5" style:family="table-cell" style:data-style-name="N5"/>
 <style:style style:name="ce6" style:family="table-cell" style:data-style-name="N6"/>
 <style:style style:name="ce7" style:family="table-cell" style:data-style-name="N7"/>
 <style:style style:name="ce8" style:family="table-cell" style:data-style-name="N8"/>
 <style:style style:name="ce9" style:family="table-cell" style:data-style-name="N9"/>
 <style:style style:name="ce10" style:family="table-cell" style:data-style-name="N10"/>
 <style:style style:name="ce11" style:family="table-cell" style:parent-style-name="Preco"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Itens">
<table:table-column table:number-columns-repeated="3"/>
<table:table-column table:default-cell-style-name="ce5"/>
<table:table-row>
 <table:table-cell table:style-name="Preco" office:value-type="float" office:value="1234.5"/>
 <table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.125"/>
 <table:table-cell table:style-name="ce11" office:value-type="float" office:value="-0.5"/>
 <table:table-cell office:value-type="float" office:value="7"/>
</table:table-row>
<table:table-row>
 <table:table-cell table:style-name="ce3" office:value-type="currency" office:currency="BRL" office:value="-42"/>
 <table:table-cell table:style-name="ce3" office:value-type="currency" office:currency="BRL" office:value="1234.5"/>
 <table:table-cell table:style-name="ce4" office:value-type="float" office:value="12345.678"/>
 <table:table-cell table:style-name="ce7" office:value-type="float" office:value="1.5"/>
</table:table-row>
<table:table-row>
 <table:table-cell table:style-name="ce6" office:value-type="float" office:value="5"/>
 <table:table-cell table:style-name="ce6" office:value-type="float" office:value="-5"/>
 <table:table-cell table:style-name="ce6" office:value-type="float" office:value="0"/>
 <table:table-cell table:style-name="ce8" office:value-type="float" office:value="12.3456"/>
</table:table-row>
<table:table-row>
 <table:table-cell table:style-name="ce9" office:value-type="float" office:value="1234567"/>
 <table:table-cell table:style-name="ce10" office:value-type="float" office:value="2.5"/>
 <table:table-cell office:value-type="float" office:value="0.1"/>
 <table:table-cell office:value-type="string"><text:p>texto</text:p></table:table-cell>
</table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)ods"_s;
}

// Some results by style: -0.5 reaches Dois through the parent of ce11 and shows -0.50. The 7 has
// no style of its own and takes three digits from its column, 007. In N3, -42 fails the map for
// values from zero up and keeps the style's own minus sign, while 1234.5 goes to N3P0. N6 shows 5
// as 5.00, -5 in parentheses and 0 as the word. The display factor divides 1234567 by 1000, giving
// 1,235.
const QString NumberStylesDump = u"1\t1\tnumber\t1234.5\t1,234.50\n1\t2\tnumber\t0.125\t12.5%\n"
                                 u"1\t3\tnumber\t-0.5\t-0.50\n1\t4\tnumber\t7\t007\n"
                                 u"2\t1\tnumber\t-42\t-R$ 42.00\n2\t2\tnumber\t1234.5\tR$ 1,234.50\n"
                                 u"2\t3\tnumber\t12345.678\t1.23E+04\n2\t4\tnumber\t1.5\t1 1/2\n"
                                 u"3\t1\tnumber\t5\t5.00\n3\t2\tnumber\t-5\t(5.00)\n3\t3\tnumber\t0\tzero\n"
                                 u"3\t4\tnumber\t12.3456\t12.346\n4\t1\tnumber\t1234567\t1,235\n"
                                 u"4\t2\tnumber\t2.5\t2.50 kg\n4\t3\tnumber\t0.1\t0.1\n4\t4\ttext\ttexto\ttexto\n"_s;

} // namespace

// The tests get a workbook from openpyxl, from LibreOffice or from the zip helpers, read it
// through the same entry points and compare the dump, or the error message for a file that must be
// refused. Expected dumps have one line per cell: row, column, type, raw value and displayed text,
// with positions counted from 1.
class TestSheetZipFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsOpenpyxl();
    void readsLibreOffice_data();
    void readsLibreOffice();
    void readsHandMadeXlsx();
    void readsXlsxCellFieldsInAnyForm_data();
    void readsXlsxCellFieldsInAnyForm();
    void readsXlsxCellsWhateverItsDimensionSays_data();
    void readsXlsxCellsWhateverItsDimensionSays();
    void readsHandMadeOds();
    void readsHandMadeOdsStyles_data();
    void readsHandMadeOdsStyles();
    void readsByContentNotName();
    void refusesHostileFiles_data();
    void refusesHostileFiles();

private:
    // Holds the inputs and outputs of the external programs; deleted with the test object.
    QTemporaryDir m_dir;
    // Counts the LibreOffice inputs, so that each row of readsLibreOffice() gets a file name of
    // its own.
    int m_conversions = 0;
};

// Runs before the other tests, which are skipped if it fails: without the directory they could not
// write their files.
void TestSheetZipFormats::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestSheetZipFormats::readsOpenpyxl()
{
    // Each entry is row, column, type, value and number format, in the order the Python script
    // takes them. An empty format leaves the cell without one. The gaps between positions are part
    // of the test, since cells that are not listed must not appear in the dump.
    const QJsonArray cells{
        QJsonArray{1, 1, u"text"_s, u"Codigo"_s, QString()},
        QJsonArray{1, 7, u"text"_s, u"Observação €"_s, QString()},
        QJsonArray{2, 1, u"text"_s, u"AB-100"_s, QString()},
        QJsonArray{2, 4, u"number"_s, 10, QString()},
        QJsonArray{2, 5, u"number"_s, 12.5, u"0.00"_s},
        QJsonArray{3, 1, u"number"_s, 1234, QString()},
        QJsonArray{3, 5, u"number"_s, 1234567.125, u"#,##0.00"_s},
        QJsonArray{3, 6, u"bool"_s, false, QString()},
        QJsonArray{4, 2, u"text"_s, u"linha\nquebrada"_s, QString()},
    };
    const QString path = m_dir.filePath(u"openpyxl.xlsx"_s);
    const QString spec = path + u".json"_s;
    // The cells travel to the script as a JSON file; the script then writes the workbook to the
    // second path.
    QVERIFY(writeFile(spec, QJsonDocument(cells).toJson()));
    const ProcessResult r = runProcess(u"/usr/bin/python3"_s, {testFile(u"openpyxl_write.py"_s), spec, path});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    const Workbook book = readSpreadsheetFile(path);
    QCOMPARE(book.firstSheet().name(), u"Dados"_s);
    // The two formats act on the last field alone: 12.5 shows as 12.50 and 1234567.125 as
    // 1,234,567.13. The line break inside a text is dumped as an escape, so the cell still takes
    // one line.
    QCOMPARE(dumpSheet(book.firstSheet()),
             u"1\t1\ttext\tCodigo\tCodigo\n1\t7\ttext\tObservação €\tObservação €\n"
             u"2\t1\ttext\tAB-100\tAB-100\n2\t4\tnumber\t10\t10\n2\t5\tnumber\t12.5\t12.50\n"
             u"3\t1\tnumber\t1234\t1234\n3\t5\tnumber\t1234567.125\t1,234,567.13\n3\t6\tbool\tfalse\tFALSE\n"
             u"4\t2\ttext\tlinha\\nquebrada\tlinha\\nquebrada\n"_s);
}

void TestSheetZipFormats::readsLibreOffice_data()
{
    QTest::addColumn<QString>("fods");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("dump");
    // Two sheets in two formats make four rows. Both formats of a sheet share one expected dump,
    // so the .ods and the .xlsx are held to the same result.
    for (const QString &format : {u"xlsx"_s, u"ods"_s}) {
        // addRow() formats its name as printf does and takes a char pointer, hence qPrintable().
        QTest::addRow("formulas, %s", qPrintable(format)) << flatOds() << format << FlatOdsDump;
        QTest::addRow("number styles, %s", qPrintable(format)) << numberStylesFods() << format << NumberStylesDump;
    }
}

// Formulas by the results LibreOffice cached. The .ods shows each number as the .xlsx
// LibreOffice writes from the same sheet does: its number styles translated to Excel's format
// codes by LibreOffice there, by us here.
void TestSheetZipFormats::readsLibreOffice()
{
    QFETCH(QString, fods);
    QFETCH(QString, format);
    QFETCH(QString, dump);
    // LibreOffice names its output after its input: one input per row.
    const QString source = m_dir.filePath(u"lo-%1.fods"_s.arg(++m_conversions));
    QVERIFY(writeFile(source, fods.toUtf8()));
    QString error;
    // Returns the path of the converted file, or an empty string with the reason in error.
    const QString out = libreOfficeConvert(source, format, m_dir.path(), format, &error);
    QVERIFY2(!out.isEmpty(), qPrintable(error));
    const Workbook book = readSpreadsheetFile(out);
    QCOMPARE(book.firstSheet().name(), u"Itens"_s);
    QCOMPARE(dumpSheet(book.firstSheet()), dump);
}

void TestSheetZipFormats::readsHandMadeXlsx()
{
    // The arguments are the sheet's rows, the shared strings and the styles. The third and fourth
    // cells of row 1 have no reference and take the places after B1, so they land in C1 and D1. A1
    // points to shared string 1, the second, whose runs are joined to "um dois"; the phonetic text
    // in it must be left out. The inline string joins its plain text and its run in the same way.
    const QByteArray xlsx = xlsxOf(
        uR"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="inlineStr"><is><t>em </t><r><t>linha</t></r></is></c>)"
        uR"(<c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c></row>)"
        uR"(<row r="3"><c r="A3" s="1"><v>0.5</v></c><c r="C3" t="str"><f>X</f><v>calculado_x000D_</v></c>)"
        uR"(<c r="D3"><f>1+1</f></c><c r="E3"><v></v></c></row>)"_s,
        uR"(<si><t>zero</t></si><si><r><t>um </t></r><r><t>dois</t></r><rPh><t>fonética</t></rPh></si>)"_s,
        uR"(<numFmts><numFmt numFmtId="164" formatCode="0.0%"/></numFmts>)"
        uR"(<cellStyleXfs><xf numFmtId="2"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>)"_s);
    QVERIFY(!xlsx.isEmpty());
    const Workbook book = readSpreadsheet(xlsx);
    // A3 uses style 1, the second entry of cellXfs, whose format 0.0% shows 0.5 as 50.0%. Counting
    // the entry in cellStyleXfs as well would make index 1 the unformatted one. The _x000D_ escape
    // is read as a carriage return. D3, a formula without a stored result, and E3, with an empty
    // value, give no line.
    QCOMPARE(dumpSheet(book.firstSheet()),
             u"1\t1\ttext\tum dois\tum dois\n1\t2\ttext\tem linha\tem linha\n1\t3\tbool\ttrue\tTRUE\n"
             u"1\t4\terror\t#N/A\t#N/A\n3\t1\tnumber\t0.5\t50.0%\n3\t3\ttext\tcalculado\\r\tcalculado\\r\n"_s);
}

// Positions, styles, indexes and numbers as Excel writes them and in the other forms XML and
// the format allow (leading zeros, blanks, a sign, an exponent): the plain ones are read from
// the bytes, the others by Qt's conversions, to the same cells.
void TestSheetZipFormats::readsXlsxCellFieldsInAnyForm_data()
{
    QTest::addColumn<QString>("sheetData");
    QTest::addColumn<QString>("dump");
    // The reference for the next three rows: they write the same number, style and text
    // differently, and all but the last cell of the exponent row must give these lines.
    QTest::newRow("plain") << uR"(<row r="2"><c r="B2" s="1"><v>12.5</v></c><c r="C2" t="s"><v>1</v></c></row>)"_s
                           << u"2\t2\tnumber\t12.5\t12.50\n2\t3\ttext\tdois\tdois\n"_s;
    QTest::newRow("leading zeros") << uR"(<row r="02"><c r="B02" s="01"><v>012.50</v></c><c t="s"><v>01</v></c></row>)"_s
                                   << u"2\t2\tnumber\t12.5\t12.50\n2\t3\ttext\tdois\tdois\n"_s;
    // The tab and the line break inside the value are part of the test data, so this raw string
    // must not be joined or indented again.
    QTest::newRow("blanks") << uR"(<row r="2"><c r="B2" s="1"><v> 12.5 </v></c><c t="s"><v>	1
</v></c></row>)"_s << u"2\t2\tnumber\t12.5\t12.50\n2\t3\ttext\tdois\tdois\n"_s;
    // +1.25E+01 is 12.5. The second cell has no style and shows its number as it is.
    QTest::newRow("sign and exponent") << uR"(<row r="2"><c r="B2" s="1"><v>+1.25E+01</v></c><c><v>-5e-1</v></c></row>)"_s
                                       << u"2\t2\tnumber\t12.5\t12.50\n2\t3\tnumber\t-0.5\t-0.5\n"_s;
    // XFD is column 24 * 676 + 6 * 26 + 4 = 16384, and 65536 is the last row accepted;
    // refusesHostileFiles_data() goes beyond these limits.
    QTest::newRow("far column and row") << uR"(<row r="65536"><c r="XFD65536"><v>1</v></c></row>)"_s
                                        << u"65536\t16384\tnumber\t1\t1\n"_s;
    // A value of nothing but a blank is no number, so the first cell is dropped. As a text the
    // blank is content and is kept, in column 2, since the dropped cell still takes up its place.
    QTest::newRow("blank number, kept text")
        << uR"(<row r="1"><c><v> </v></c><c t="str"><v> </v></c></row>)"_s << u"1\t2\ttext\t \t \n"_s;
}

void TestSheetZipFormats::readsXlsxCellFieldsInAnyForm()
{
    QFETCH(QString, sheetData);
    QFETCH(QString, dump);
    // Two shared strings and two styles, so that index 1 differs from index 0 in both: it means
    // "dois" and the format with two decimals. An index read wrongly would change the dump.
    const QByteArray xlsx = xlsxOf(sheetData, u"<si><t>um</t></si><si><t>dois</t></si>"_s,
                                   uR"(<cellXfs><xf numFmtId="0"/><xf numFmtId="2"/></cellXfs>)"_s);
    QVERIFY(!xlsx.isEmpty());
    QCOMPARE(dumpSheet(readSpreadsheet(xlsx).firstSheet()), dump);
}

// The sheet's declared range only sizes the reader's storage: one too small, too large, reversed
// or not a range at all reads the same cells.
void TestSheetZipFormats::readsXlsxCellsWhateverItsDimensionSays_data()
{
    QTest::addColumn<QString>("ref");
    QTest::newRow("right") << u"A1:C2"_s;
    // Covers one cell, so C1 and B2 lie outside what the sheet declares.
    QTest::newRow("too small") << u"A1"_s;
    // This claims 16384 columns by 1048576 rows, about 17 thousand million cells, for a sheet that
    // holds three.
    QTest::newRow("the whole sheet") << u"A1:XFD1048576"_s;
    QTest::newRow("reversed") << u"C2:A1"_s;
    QTest::newRow("not a range") << u"A1:?"_s;
    // A null string leaves the attribute present with nothing in it.
    QTest::newRow("empty") << QString();
}

void TestSheetZipFormats::readsXlsxCellsWhateverItsDimensionSays()
{
    QFETCH(QString, ref);
    // The whole sheet part is written here, unlike in the tests that use xlsxOf(), because the
    // dimension element stands outside the rows.
    const QByteArray xlsx = xlsxWithSheet(
        uR"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%1"><dimension ref="%2"/><sheetData>)"
        uR"(<row r="1"><c r="A1"><v>1</v></c><c r="C1" t="inlineStr"><is><t>três</t></is></c></row>)"
        uR"(<row r="2"><c r="B2"><v>2.5</v></c></row></sheetData></worksheet>)"_s
            .arg(u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s, ref)
            .toUtf8());
    QVERIFY(!xlsx.isEmpty());
    // One expected dump for all the ranges, which is the point of the test.
    QCOMPARE(dumpSheet(readSpreadsheet(xlsx).firstSheet()),
             u"1\t1\tnumber\t1\t1\n1\t3\ttext\ttrês\ttrês\n2\t2\tnumber\t2.5\t2.5\n"_s);
}

void TestSheetZipFormats::readsHandMadeOds()
{
    // The repeat counts set the positions. The first row stands for rows 1 and 2, its sevens fill
    // columns 1 and 2, and the 1000 empty cells cover 3 to 1002, so the percentage falls in column
    // 1003. After 1000 empty rows the last content is in row 1003, where the covered cell still
    // takes column 1. The final empty rows run past row 65536 and must not be refused, as they
    // hold nothing.
    const QByteArray ods = odsOf(
        uR"(<table:table-row table:number-rows-repeated="2">)"
        uR"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"/>)"
        uR"(<table:table-cell table:number-columns-repeated="1000"/>)"
        uR"(<table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>)"
        uR"(</table:table-row>)"
        uR"(<table:table-row table:number-rows-repeated="1000"><table:table-cell/></table:table-row>)"
        uR"(<table:table-row><table:covered-table-cell/>)"
        uR"(<table:table-cell office:value-type="string"><office:annotation><text:p>nota</text:p></office:annotation>)"
        uR"(<text:p>a<text:s text:c="2"/>b<text:tab/>c</text:p> <text:p>d</text:p></table:table-cell>)"
        uR"(<table:table-cell office:value-type="float" office:value="0" calcext:value-type="error">)"
        uR"(<text:p>#DIV/0!</text:p></table:table-cell></table:table-row>)"
        // LibreOffice closes a table with the rest of its million rows, empty.
        uR"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell/></table:table-row>)"_s);
    QVERIFY(!ods.isEmpty());
    const Workbook book = readSpreadsheet(ods);
    QCOMPARE(book.firstSheet().name(), u"Itens"_s);
    // The percentage has no number style, so it shows as 0.25 and not as the 25% stored beside it.
    // In the text cell, text:s gives two blanks, text:tab a tab, and the two paragraphs are joined
    // by a line break; the note's own paragraph is left out. The last cell has the value 0, but
    // its calcext type makes it an error, taken from its text.
    QCOMPARE(dumpSheet(book.firstSheet()),
             u"1\t1\tnumber\t7\t7\n1\t2\tnumber\t7\t7\n1\t1003\tnumber\t0.25\t0.25\n"
             u"2\t1\tnumber\t7\t7\n2\t2\tnumber\t7\t7\n2\t1003\tnumber\t0.25\t0.25\n"
             u"1003\t2\ttext\ta  b\\tc\\nd\ta  b\\tc\\nd\n1003\t3\terror\t#DIV/0!\t#DIV/0!\n"_s);
}

// Each row puts 1.5 in the first cell and varies how a style reaches it; the displayed text tells
// which style was used.
void TestSheetZipFormats::readsHandMadeOdsStyles_data()
{
    QTest::addColumn<QString>("styles");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("displayed");
    // Shared by four of the cases: N1 shows 1.5 as 1.50, which differs from the unformatted 1.5
    // and shows that the style was found.
    const QString twoDecimals = uR"(<number:number-style style:name="N1"><number:number number:decimal-places="2" )"
                                uR"(number:min-integer-digits="1"/></number:number-style>)"_s;
    const QString cell = uR"(<table:table-cell table:style-name="ce1" office:value-type="float" office:value="1.5"/>)"_s;
    QTest::newRow("cell style") << twoDecimals
                                       + uR"(<style:style style:name="ce1" style:family="table-cell" )"
                                         uR"(style:data-style-name="N1"/>)"_s
                                << u"<table:table-row>"_s + cell + u"</table:table-row>"_s << u"1.50"_s;
    // The cell names no style, so the one on its row must apply.
    QTest::newRow("row's default style")
        << twoDecimals + uR"(<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N1"/>)"_s
        << uR"(<table:table-row table:default-cell-style-name="ce2"><table:table-cell office:value-type="float" )"
           uR"(office:value="1.5"/></table:table-row>)"_s
        << u"1.50"_s;
    // ce1 and ce2 name each other as parent and neither names a number style, so following the
    // parents has to stop by itself and leave the number unformatted. N1 is defined but nothing
    // leads to it.
    QTest::newRow("parents in a circle")
        << twoDecimals
               + uR"(<style:style style:name="ce1" style:family="table-cell" style:parent-style-name="ce2"/>)"
                 uR"(<style:style style:name="ce2" style:family="table-cell" style:parent-style-name="ce1"/>)"_s
        << u"<table:table-row>"_s + cell + u"</table:table-row>"_s << u"1.5"_s;
    // The condition compares with 100, so 1.5 must not be sent to N1. It keeps N2's own format
    // without decimals and rounds to 2.
    QTest::newRow("map on a value, not the sign")
        << twoDecimals
               + uR"(<number:number-style style:name="N2"><number:number number:decimal-places="0"/>)"
                 uR"(<style:map style:condition="value()&gt;100" style:apply-style-name="N1"/></number:number-style>)"
                 uR"(<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N2"/>)"_s
        << u"<table:table-row>"_s + cell + u"</table:table-row>"_s << u"2"_s;
    // The cell names ce1, which is not defined. That is no error: the number is shown without a
    // format.
    QTest::newRow("unknown style") << QString() << u"<table:table-row>"_s + cell + u"</table:table-row>"_s << u"1.5"_s;
}

void TestSheetZipFormats::readsHandMadeOdsStyles()
{
    QFETCH(QString, styles);
    QFETCH(QString, rows);
    QFETCH(QString, displayed);
    const QByteArray ods = odsOf(rows, styles);
    QVERIFY(!ods.isEmpty());
    const Workbook book = readSpreadsheet(ods);
    // The style affects the displayed text alone; the stored value must be 1.5 in each case.
    QCOMPARE(book.firstSheet().value(1, 1), CellValue::fromNumber(1.5));
    QCOMPARE(book.firstSheet().displayText(1, 1), displayed);
}

void TestSheetZipFormats::readsByContentNotName()
{
    const QByteArray xlsx = xlsxOf(uR"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)"_s);
    // A zip under an .xls name: a reader that chose by extension would take it for the older
    // format.
    const QString path = m_dir.filePath(u"na-verdade-xlsx.xls"_s);
    QVERIFY(writeFile(path, xlsx));
    QCOMPARE(readSpreadsheetFile(path).firstSheet().value(1, 1), CellValue::fromText(u"x"_s));
    // A valid zip that has no workbook in it is reported as an unknown format, not as a damaged
    // file.
    QCOMPARE(errorOf(zipOf({{u"outra.txt"_s, "nada"}})), u"Formato de planilha não reconhecido."_s);
}

void TestSheetZipFormats::refusesHostileFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString cell = uR"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)"_s;
    // A valid workbook from which the truncated file and the two with false sizes are made, so the
    // one change in each is what gets it refused.
    const QByteArray good = xlsxOf(cell);

    // 64 MiB of one repeated character, which compresses far enough to pass the 1000 to 1 limit
    // named in the message.
    QByteArray zeros(64 * 1024 * 1024, '0');
    QTest::newRow("zip bomb") << zipOf({{u"[Content_Types].xml"_s, "<Types/>"}, {u"xl/workbook.xml"_s, zeros, 9}})
                              << u"compactada mais de 1000 vezes"_s;
    // The first entry is an ordinary one of an .xlsx, so the bad name of the second is what must
    // stop the reading.
    QTest::newRow("entry named ../../x") << zipOf({{u"[Content_Types].xml"_s, "<Types/>"}, {u"../../x"_s, "x"}})
                                         << u"\"../../x\" tem um nome que não é permitido"_s;
    QTest::newRow("absolute entry") << zipOf({{u"/etc/x"_s, "x"}}) << u"não é permitido"_s;
    // Half of the bytes: a zip keeps its directory at the end, so that is lost while the start
    // still looks like a zip.
    QTest::newRow("truncated zip") << good.left(good.size() / 2) << u"incompleto ou danificado"_s;
    // 0x80000000 bytes are 2 GiB. The part itself stays tiny, so the refusal rests on the size it
    // declares.
    QTest::newRow("2 GiB declared") << withDeclaredSize(good, u"xl/worksheets/sheet1.xml"_s, 0x80000000u)
                                    << u"passaria de 256 MiB"_s;
    // Declares 10 bytes for a part that unpacks to more. The message has to name the part.
    QTest::newRow("smaller than it is") << withDeclaredSize(good, u"xl/worksheets/sheet1.xml"_s, 10)
                                        << u"xl/worksheets/sheet1.xml"_s;
    // Each entity repeats the previous one ten times, so d would grow to 10000 characters and the
    // cell to 30000. The document type declaration is refused before the entities matter.
    QTest::newRow("billion laughs") << xlsxWithSheet(
        "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&d;&d;&d;</t></is></c></row>"
        "</sheetData></worksheet>") << u"declaração de tipo de documento"_s;
    // The 100000 elements are left open as well, so the depth limit has to act before the end of
    // the part is noticed.
    QTest::newRow("deep nesting") << xlsxOf(u"<row r=\"1\">"_s + u"<x>"_s.repeated(100000)) << u"aninhados fundo demais"_s;
    // There is one shared string, so index 0 is the last valid one and 1 is just past it.
    QTest::newRow("shared string out of range")
        << xlsxOf(uR"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)"_s, u"<si><t>só um</t></si>"_s)
        << u"índice de texto compartilhado fora do intervalo"_s;
    // Without a shared strings part even index 0 is out of range.
    QTest::newRow("shared string without the part")
        << xlsxOf(uR"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"_s) << u"fora do intervalo"_s;
    QTest::newRow("broken XML") << xlsxOf(u"<row r=\"1\"><c></row>"_s) << u"XML inválido"_s;
    QTest::newRow("cut XML") << xlsxWithSheet("<worksheet><sheetData><row r=\"1\"><c><v>1</v>")
                             << u"termina antes do fim"_s;
    // The digits come before the letter, which is not the form of a cell reference.
    QTest::newRow("bad reference") << xlsxOf(uR"(<row><c r="1A"><v>1</v></c></row>)"_s)
                                   << u"referência de célula inválida"_s;
    QTest::newRow("row beyond the sheet") << xlsxOf(uR"(<row><c r="A70000"><v>1</v></c></row>)"_s)
                                          << u"além da linha 65536"_s;
    // The cells carry a value, so the repeat counts: 100000 columns pass the limit of 16384. Empty
    // cells may be repeated freely within the sheet, as readsHandMadeOds() shows.
    QTest::newRow("repeated cells beyond the sheet")
        << odsOf(uR"(<table:table-row><table:table-cell table:number-columns-repeated="100000" )"
                 uR"(office:value-type="float" office:value="1"/></table:table-row>)"_s)
        << u"além da coluna 16384"_s;
    // 60000 rows and 100 columns are each within the sheet's limits, but together they make
    // 6000000 cells from a few bytes, so the total has to be limited too.
    QTest::newRow("repeated rows of cells")
        << odsOf(uR"(<table:table-row table:number-rows-repeated="60000"><table:table-cell )"
                 uR"(table:number-columns-repeated="100" office:value-type="float" office:value="1"/>)"
                 uR"(</table:table-row>)"_s)
        << u"células demais"_s;
    QList<ZipPart> many;
    // The loop includes 10000, so the zip has 10001 entries. They are empty: it is their number
    // that must be refused.
    for (int i = 0; i <= 10000; ++i)
        many.append({u"p%1"_s.arg(i), QByteArray(), 0});
    QTest::newRow("too many entries") << zipOf(many) << u"entradas demais"_s;
}

void TestSheetZipFormats::refusesHostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Catches a helper that failed to build its zip, before the empty input can be mistaken for a
    // refusal.
    QVERIFY(!bytes.isEmpty());
    const QString error = errorOf(bytes);
    // A fragment is enough, as some messages also carry the name of the part. An accepted file
    // gives an empty message and fails here.
    QVERIFY2(error.contains(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestSheetZipFormats)
#include "test_sheet_zip_formats.moc"
