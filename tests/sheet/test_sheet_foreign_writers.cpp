// Workbooks written by independent writers (python3-xlwt, LibreOffice) read by our reader.
#include "SheetTestTools.h"

#include "sheet/WorkbookReader.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;
using namespace Qt::StringLiterals;

// The macro specialises a Qt template, so it has to stand at global scope with the fully qualified
// type, before the unnamed namespace opens.
Q_DECLARE_METATYPE(cotacao::sheet::CellValue)

namespace {

// Makes failure messages exact: text is quoted so that blanks can be seen, and the kind is named
// so that the text "1234" and the number 1234 look different.
QString describe(const CellValue &v)
{
    switch (v.kind) {
    case CellKind::Empty:
        return QStringLiteral("empty");
    case CellKind::Text:
        return QStringLiteral("text \"%1\"").arg(v.text);
    case CellKind::Number:
        // Seventeen significant digits tell any two doubles apart: 0.1 + 0.2 prints as
        // 0.30000000000000004, which fewer digits would show as 0.3.
        return QStringLiteral("number %1").arg(v.number, 0, 'g', 17);
    case CellKind::Bool:
        return QStringLiteral("bool %1").arg(v.boolean);
    case CellKind::Error:
        return QStringLiteral("error %1").arg(v.errorText());
    }
    // Reached only if kind holds a value outside the cases above.
    return {};
}

// Our reading must agree with xlrd's, cell by cell; formula cells xlrd cannot see are skipped.
QString compareWithXlrd(const Sheet &sheet, const QJsonObject &dump, const QSet<QPair<int, int>> &skip = {})
{
    // Counts the non-empty cells of xlrd that were compared, to be set against our own total at
    // the end.
    int compared = 0;
    for (const QJsonValue &v : dump.value(QStringLiteral("cells")).toArray()) {
        const QJsonArray c = v.toArray();
        const int row = c[0].toInt();
        const int col = c[1].toInt();
        // Skipped positions are left out here and must also leave our total below, or the two
        // counts would differ.
        if (skip.contains({row, col}))
            continue;
        const CellValue ours = sheet.value(row, col);
        const QString type = c[2].toString();
        // Starts empty and stays so for types not listed below, such as a formatted blank. An
        // empty text also counts as empty, which matters for a formula whose result is "".
        CellValue theirs;
        if (type == u"text")
            theirs = c[3].toString().isEmpty() ? CellValue() : CellValue::fromText(c[3].toString());
        else if (type == u"number")
            theirs = CellValue::fromNumber(c[3].toDouble());
        else if (type == u"bool")
            theirs = CellValue::fromBool(c[3].toInt() != 0);
        else if (type == u"error")
            theirs = CellValue::fromErrorCode(quint8(c[3].toInt()));
        if (!(ours == theirs))
            return QStringLiteral("cell %1,%2: ours %3, xlrd %4").arg(row).arg(col).arg(describe(ours), describe(theirs));
        // Adds 1 for a value and 0 for an empty cell, since a blank listed by xlrd is not a cell
        // with content.
        compared += !theirs.isEmpty();
    }
    // The loop follows xlrd's list and cannot notice a cell that we alone read; comparing totals
    // does. A skipped position is subtracted only if we hold a value there. This counts on
    // sheet.cells() listing no empty cells.
    const qsizetype ourCount = sheet.cells().size() - [&] {
        int n = 0;
        for (const auto &p : skip)
            n += !sheet.value(p.first, p.second).isEmpty();
        return n;
    }();
    return ourCount == compared ? QString() : QStringLiteral("we read %1 cells, xlrd %2").arg(ourCount).arg(compared);
}

// Builds one entry for xlwtWrite() in the order row, column, kind, value, format, the same layout
// as the cells of an xlrd dump. Positions count from 1. For the kind "formula" the value is the
// formula's text without an equals sign.
QJsonArray cell(int row, int column, const QString &kind, const QJsonValue &value, const QString &format = {})
{
    return QJsonArray{row, column, kind, value, format};
}

// A one-based position and the value our reader must give there; a default CellValue demands an
// empty cell.
struct Expected
{
    int row;
    int column;
    CellValue value;
};

// Returns the first difference, or an empty string if there is none. Positions not listed go
// unchecked, so the tests also run compareWithXlrd() on the whole sheet.
QString checkExpected(const Sheet &sheet, const QList<Expected> &expected)
{
    for (const Expected &e : expected) {
        const CellValue got = sheet.value(e.row, e.column);
        if (!(got == e.value))
            return QStringLiteral("cell %1,%2: %3, expected %4")
                .arg(e.row)
                .arg(e.column)
                .arg(describe(got), describe(e.value));
    }
    return QString();
}

// A flat OpenDocument spreadsheet is a single XML file, so the MIME type stands in an attribute.
// The "of" namespace belongs to the prefix that formulaCell() puts before formulas. The table
// element stays open here: rows are appended next and FodsTail closes it.
const QString FodsHead = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
    "<office:body><office:spreadsheet><table:table table:name=\"Itens\">\n");
const QString FodsTail = QStringLiteral("</table:table></office:spreadsheet></office:body></office:document>\n");

QString textCell(const QString &t)
{
    // OpenDocument collapses runs of blanks in a paragraph, so a pair of spaces is written as a
    // text:s element. Escaping must come first, or it would turn the angle brackets of that
    // element into plain text.
    return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
        .arg(t.toHtmlEscaped().replace(QStringLiteral("  "), QStringLiteral("<text:s text:c=\"2\"/>")));
}

QString numberCell(double v)
{
    // Seventeen digits let the reader of the XML recover the same double, 0.1 being written as
    // 0.10000000000000001.
    return QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(v, 0, 'g', 17);
}

QString formulaCell(const QString &formula)
{
    // No value is given beside the formula, so the result found later in the converted workbook
    // was computed by LibreOffice. Escaping is needed for the quotes and the > in some formulas,
    // as they stand inside an XML attribute.
    return QStringLiteral("<table:table-cell table:formula=\"of:=%1\"/>").arg(formula.toHtmlEscaped());
}

// Cells carry no position of their own: the first in the list is column A, the next column B, so
// leaving one out would shift the rest.
QString row(const QStringList &cells)
{
    return QStringLiteral("<table:table-row>") + cells.join(QString()) + QStringLiteral("</table:table-row>\n");
}

// Returns false if the file cannot be opened or nothing was written. UTF-8 matches the declaration
// in FodsHead, and the QFile destructor flushes the data before a converter is started on the
// path.
bool writeText(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
}

} // namespace

class TestSheetForeignWriters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void xlwtWorkbook();
    void libreOfficeFormulasWithCachedResults();
    void libreOfficeFromCsv();

private:
    // Holds the source files and serves as the output folder for the conversions; it is removed
    // with the test object.
    QTemporaryDir m_dir;
};

void TestSheetForeignWriters::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestSheetForeignWriters::xlwtWorkbook()
{
    // 1001 characters. The euro sign lies outside Latin-1, so BIFF8 must store the whole string
    // with two bytes per character, although 1000 of them would fit in one.
    const QString longText = QString(1000, u'á') + QStringLiteral("€");
    // The numbers span different encodings: 1234 and 65536000 fit the packed 30-bit integer form
    // of BIFF, while 1e15 and 1e-7 need a full double. The other rows bring in a number-like text,
    // a text of blanks, a formatted blank, a boolean and formulas.
    const QJsonArray cells{
        cell(1, 1, u"text"_s, u"Codigo"_s),
        cell(1, 5, u"text"_s, u"Preco"_s),
        cell(1, 7, u"text"_s, u"Observação"_s),
        cell(2, 1, u"text"_s, u"ABC-1"_s),
        cell(2, 5, u"number"_s, 12.5, u"0.00"_s),
        cell(2, 7, u"text"_s, u"   "_s),
        cell(3, 1, u"number"_s, 1234),
        cell(3, 5, u"number"_s, -1),
        cell(3, 7, u"blank"_s, 0, u"0.00"_s),
        cell(4, 1, u"text"_s, u"0042"_s),
        cell(4, 5, u"number"_s, -0.25),
        cell(4, 7, u"text"_s, u"Preço € ç"_s),
        cell(5, 1, u"number"_s, 65536000),
        cell(5, 5, u"number"_s, 1e15),
        cell(5, 6, u"number"_s, 1e-7),
        cell(5, 7, u"text"_s, longText),
        cell(6, 1, u"bool"_s, true),
        cell(6, 5, u"formula"_s, u"E2*2"_s),
        cell(6, 6, u"formula"_s, u"\"a\"&\"b\""_s),
        cell(7, 5, u"number"_s, 0),
        cell(7, 1, u"number"_s, 3),
    };
    const QString path = m_dir.filePath(QStringLiteral("xlwt.xls"));
    const QString failure = xlwtWrite(cells, path);
    // xlwtWrite() returns the failure text, so an empty string means that the workbook was
    // written.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const Workbook book = readWorkbookFile(path);
    const Sheet &sheet = book.firstSheet();
    // The name is not passed above; it is the one xlwtWrite() gives the sheet.
    QCOMPARE(sheet.name(), QStringLiteral("Dados"));
    // Written by hand so that an error shared by our reader and xlrd would still show. The
    // formatted blank at (3, 7) must be empty, whereas the zero at (7, 5) must be a number. The
    // captions and the 3 at (7, 1) are covered by the xlrd comparison below.
    const QString wrong = checkExpected(sheet, {
                                                   {2, 1, CellValue::fromText(QStringLiteral("ABC-1"))},
                                                   {2, 5, CellValue::fromNumber(12.5)},
                                                   {2, 7, CellValue::fromText(QStringLiteral("   "))},
                                                   {3, 1, CellValue::fromNumber(1234)},
                                                   {3, 5, CellValue::fromNumber(-1)},
                                                   {3, 7, CellValue()},
                                                   {4, 1, CellValue::fromText(QStringLiteral("0042"))},
                                                   {4, 5, CellValue::fromNumber(-0.25)},
                                                   {4, 7, CellValue::fromText(QStringLiteral("Preço € ç"))},
                                                   {5, 1, CellValue::fromNumber(65536000)},
                                                   {5, 5, CellValue::fromNumber(1e15)},
                                                   {5, 6, CellValue::fromNumber(1e-7)},
                                                   {5, 7, CellValue::fromText(longText)},
                                                   {6, 1, CellValue::fromBool(true)},
                                                   {7, 5, CellValue::fromNumber(0)},
                                               });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The value is 12.5; its "0.00" format applies only to the displayed text. The blank cell has
    // the same format and must still show nothing.
    QCOMPARE(sheet.displayText(2, 5), QStringLiteral("12.50"));
    QCOMPARE(sheet.displayText(2, 7), QStringLiteral("   "));
    QCOMPARE(sheet.displayText(3, 7), QString());
    // xlwt stores formulas without a computed result: there is nothing to read but the formula.
    QVERIFY(sheet.value(6, 5).kind != CellKind::Text);

    QString error;
    const QJsonObject dump = xlrdDump(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The skipped positions are the two formulas, E2*2 and "a"&"b".
    const QString diff = compareWithXlrd(sheet, dump, {{6, 5}, {6, 6}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestSheetForeignWriters::libreOfficeFormulasWithCachedResults()
{
    // Row 1 holds captions, so the first data row is row 2 and its formulas refer to A2 and B2.
    // Each row covers the result types in the same columns: number, text, boolean, error and
    // remark.
    QString fods = FodsHead;
    fods += row({textCell(QStringLiteral("Codigo")), textCell(QStringLiteral("Qtd")), textCell(QStringLiteral("Preco")),
                 textCell(QStringLiteral("Texto")), textCell(QStringLiteral("Maior")), textCell(QStringLiteral("Erro")),
                 textCell(QStringLiteral("Observação"))});
    // With B2 = 10 the results are 15, "xABC €", true, a division error and, in the last column,
    // an empty text.
    fods += row({textCell(QStringLiteral("ABC")), numberCell(10), formulaCell(QStringLiteral("[.B2]*1.5")),
                 formulaCell(QStringLiteral("CONCATENATE(\"x\";[.A2];\" €\")")), formulaCell(QStringLiteral("[.B2]>5")),
                 formulaCell(QStringLiteral("1/0")), formulaCell(QStringLiteral("\"\""))});
    // With B3 = -2 the rounded quotient is -0.67 and the comparison is false. REPT yields 600
    // characters, a long text result that must arrive whole.
    fods += row({numberCell(1234), numberCell(-2), formulaCell(QStringLiteral("ROUND([.B3]/3;2)")),
                 formulaCell(QStringLiteral("REPT(\"ab\";300)")), formulaCell(QStringLiteral("[.B3]>5")),
                 formulaCell(QStringLiteral("NA()")), textCell(QStringLiteral("  "))});
    // TEXT turns 0.1 into the text "0.10", which must not be read as a number. Adding 1 to "a"
    // gives a value error, and a reference to the empty cell Z99 gives 0.
    fods += row({textCell(QStringLiteral("ção")), numberCell(0.1), formulaCell(QStringLiteral("[.B4]+0.2")),
                 formulaCell(QStringLiteral("TEXT([.B4];\"0.00\")")), formulaCell(QStringLiteral("\"a\"+1")),
                 formulaCell(QStringLiteral("[.Z99]")), formulaCell(QStringLiteral("LOWER(\"OBS\")"))});
    fods += FodsTail;
    const QString source = m_dir.filePath(QStringLiteral("formulas.fods"));
    QVERIFY(writeText(source, fods));
    QString error;
    // The path of the converted file is returned; an empty one means failure, and then the error
    // text says why.
    const QString xls = libreOfficeConvert(source, QStringLiteral("xls"), m_dir.path(), QStringLiteral("xls"), &error);
    QVERIFY2(!xls.isEmpty(), qPrintable(error));

    const Workbook book = readWorkbookFile(xls);
    const Sheet &sheet = book.firstSheet();
    // The sum is expected as 0.1 + 0.2 because in doubles it is not equal to 0.3. The empty text
    // at (2, 7) counts as an empty cell. The plain quantities 10 and 0.1 are not listed, but
    // xlrd's values for them are compared below.
    const QString wrong = checkExpected(sheet, {
                                                   {2, 1, CellValue::fromText(QStringLiteral("ABC"))},
                                                   {2, 3, CellValue::fromNumber(15)},
                                                   {2, 4, CellValue::fromText(QStringLiteral("xABC €"))},
                                                   {2, 5, CellValue::fromBool(true)},
                                                   {2, 6, CellValue::fromError(CellError::DivZero)},
                                                   {2, 7, CellValue()},
                                                   {3, 1, CellValue::fromNumber(1234)},
                                                   {3, 2, CellValue::fromNumber(-2)},
                                                   {3, 3, CellValue::fromNumber(-0.67)},
                                                   {3, 4, CellValue::fromText(QString(QStringLiteral("ab")).repeated(300))},
                                                   {3, 5, CellValue::fromBool(false)},
                                                   {3, 6, CellValue::fromError(CellError::NA)},
                                                   {3, 7, CellValue::fromText(QStringLiteral("  "))},
                                                   {4, 1, CellValue::fromText(QStringLiteral("ção"))},
                                                   {4, 3, CellValue::fromNumber(0.1 + 0.2)},
                                                   {4, 4, CellValue::fromText(QStringLiteral("0.10"))},
                                                   {4, 5, CellValue::fromError(CellError::Value)},
                                                   {4, 6, CellValue::fromNumber(0)},
                                                   {4, 7, CellValue::fromText(QStringLiteral("obs"))},
                                               });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    const QJsonObject dump = xlrdDump(xls, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Nothing is skipped here, unlike in the xlwt test: LibreOffice stores computed results, so
    // xlrd sees the formula cells too.
    const QString diff = compareWithXlrd(sheet, dump);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestSheetForeignWriters::libreOfficeFromCsv()
{
    const QString source = m_dir.filePath(QStringLiteral("precos.csv"));
    // The data mixes a comma and a line break inside quotes, empty fields, a negative number, an
    // exponent and two codes that differ only in case.
    QVERIFY(writeText(source, QStringLiteral("Codigo,Produto,Fabricante,Qtd,Preco,CNA,Observação\n"
                                             "ABC-1,Parafuso,Gerdau,3,12.5,,urgente\n"
                                             "1234,Porca,Fab,1,-1,X,\n"
                                             "abc-1,Arruela,Fab,2,,, \n"
                                             "X9,\"Chave, fenda\",Fab,5,1e3,,\"várias\nlinhas\"\n")));
    QString error;
    // Comma separated, double quotes, UTF-8, from line 1.
    const QString xls = libreOfficeConvert(source, QStringLiteral("xls"), m_dir.path(), QStringLiteral("xls"), &error,
                                           QStringLiteral("CSV:44,34,76,1"));
    QVERIFY2(!xls.isEmpty(), qPrintable(error));
    const Workbook book = readWorkbookFile(xls);
    const Sheet &sheet = book.firstSheet();
    // The accented caption fails if the encoding was misread. "Chave, fenda" must stay in one
    // column and the two-line remark in one cell, 1e3 must arrive as the number 1000, and "abc-1"
    // must keep its lower case.
    const QString wrong = checkExpected(sheet, {
                                                   {1, 7, CellValue::fromText(QStringLiteral("Observação"))},
                                                   {2, 1, CellValue::fromText(QStringLiteral("ABC-1"))},
                                                   {2, 5, CellValue::fromNumber(12.5)},
                                                   {3, 1, CellValue::fromNumber(1234)},
                                                   {3, 5, CellValue::fromNumber(-1)},
                                                   {4, 1, CellValue::fromText(QStringLiteral("abc-1"))},
                                                   {4, 5, CellValue()},
                                                   {5, 2, CellValue::fromText(QStringLiteral("Chave, fenda"))},
                                                   {5, 5, CellValue::fromNumber(1000)},
                                                   {5, 7, CellValue::fromText(QStringLiteral("várias\nlinhas"))},
                                               });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QJsonObject dump = xlrdDump(xls, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Also covers what the list leaves out, such as the quantities and the remark of a single
    // space in row 4.
    const QString diff = compareWithXlrd(sheet, dump);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// A QCoreApplication is enough, since the tests open no window of their own.
QTEST_GUILESS_MAIN(TestSheetForeignWriters)
#include "test_sheet_foreign_writers.moc"
