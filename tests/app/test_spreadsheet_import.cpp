// The import button end to end: workbooks written by independent writers (xlwt, LibreOffice from
// flat ODS with formulas and from CSV) imported into a quotation loaded from a real server, and
// what the server's database holds afterwards.
#include "AnswerFixture.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"
#include "SheetTestTools.h"
#include "SqliteProbe.h"
#include "ZipTestTools.h"

#include "app/cotacao/ImportPreviewDialog.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/untCotacao.h"
#include "data/Error.h"
#include "data/Windows1252.h"

#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;
using cotacao::testsupport::AnswerFixture;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ServerFixture;
using namespace Qt::StringLiterals;

namespace {

// The SQL of kSeed, stored() and refusedItemsDoNotStopTheImport() repeats these numbers as text,
// so they must be changed together.
constexpr int kCotacao = 7600;
constexpr int kPedido = 7601;

// Four items, in this order: AB-100, the all-digit code 1234, Cd-300 (with a remark already
// stored) and EF 400.
const QString kSeed = QStringLiteral(R"(
INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (7601, 1, 'Importação');
INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status)
    VALUES (7600, 1, 1, 7601, NULL, 0);
INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA) VALUES
    (9001, 'AB-100', 1, 1, 9001, 'CNA-1'), (9002, '1234', 2, 2, 9002, NULL),
    (9003, 'Cd-300', 3, 3, 9003, 'CNA-3'), (9004, 'EF 400', 4, 4, 9004, NULL);
INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) VALUES
    (7600, 9001, 10, 0, NULL), (7600, 9002, 20, 0, NULL), (7600, 9003, 30, 0, 'ANTIGA'),
    (7600, 9004, 40, 0, NULL);
)");

// A cell to write: 1-based position, kind (text, number, bool, formula, blank) and value. A
// formula is written in LibreOffice's notation ([.B2]) for ODS and in Excel's (B2) for xlwt.
struct SheetCell
{
    int row;
    int column;
    // The writers differ in what they take: fodsCell() knows text, number and formula and writes
    // an empty cell for the rest, so a bool cell is of use only with a Python writer.
    QString kind;
    // A string for text and formula, a double for number, a bool for bool, and an invalid QVariant
    // for blank.
    QVariant value;
};

// How the workbook is made: "xlwt", "fods" (LibreOffice from flat ODS), "csv" (LibreOffice
// from CSV text), "raw" (the text in UTF-8, named .xls) or "raw1252" (the text in
// Windows-1252, named .csv).
struct Book
{
    // makeBook() also takes "bytes", "openpyxl", "lo-csv-pt", "lo-csv-en", and "fods-" followed by
    // the format to convert to, as in "fods-xlsx". A name it does not know ends in its last branch
    // and is treated like "fods".
    QString writer;
    // Left empty for the writers that take their content from `text`.
    QList<SheetCell> cells;
    QString text; // csv or raw; "bytes": the file's bytes as Latin-1, written as they stand
};

// An item's state on the server: price and remark (null: none).
struct Stored
{
    double preco;
    // A null remark and an empty one are different results here; the test compares isNull() as
    // well as the text.
    QVariant observacao;
};

} // namespace

// Needed to pass these types through QTest::addColumn and QFETCH, which keep them in a QVariant.
// The macro has to stand at global scope, which is why the unnamed namespace is closed before it
// and opened again after it.
Q_DECLARE_METATYPE(Book)
Q_DECLARE_METATYPE(QList<Stored>)

namespace {

SheetCell text(int row, int column, const QString &value)
{
    return {row, column, QStringLiteral("text"), value};
}

SheetCell number(int row, int column, double value)
{
    return {row, column, QStringLiteral("number"), value};
}

// The formula is given without its leading "=", which fodsCell() adds along with the "of:" prefix.
SheetCell formula(int row, int column, const QString &value)
{
    return {row, column, QStringLiteral("formula"), value};
}

// Row 1 with the seven captions, in the order the export writes them.
QList<SheetCell> captions()
{
    QList<SheetCell> cells;
    const QStringList names{u"Codigo"_s, u"Produto"_s, u"Fabricante"_s, u"Qtd"_s, u"Preco"_s, u"CNA"_s, u"Observação"_s};
    for (int c = 0; c < names.size(); ++c)
        cells.append(text(1, c + 1, names[c]));
    return cells;
}

// A row as the export writes it, with the price and remark cells given.
QList<SheetCell> itemRow(int row, const SheetCell &code, const QList<SheetCell> &priceAndRemark)
{
    // Fills columns 1, 2 and 4 and leaves 3 and 6 without a cell. Row 2 gets "Produto 2" and the
    // quantity 20, while the first item is seeded with 10; the import is still expected to go
    // through, so a test cannot use these two cells to cause a mismatch.
    QList<SheetCell> cells{code, text(row, 2, QStringLiteral("Produto %1").arg(row)), number(row, 4, row * 10)};
    cells.append(priceAndRemark);
    return cells;
}

// The seeded state of items 1, 2 and 4: price 0 and no remark. The other constant is item 3, at
// index 2, which starts with a remark.
const Stored kUntouched0{0, {}};
const Stored kUntouched2{0, QStringLiteral("ANTIGA")};

// In the order of stored(), so a test that expects no change at all can compare with it directly.
QList<Stored> untouched()
{
    return {kUntouched0, kUntouched0, kUntouched2, kUntouched0};
}

QString fodsCell(const SheetCell &cell)
{
    const QString blank = QStringLiteral("<table:table-cell/>");
    // The text is escaped first and its spaces replaced afterwards, or the inserted elements would
    // be escaped as well. Each space becomes a text:s element because ODF collapses runs of plain
    // spaces.
    if (cell.kind == QStringLiteral("text"))
        return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
            .arg(cell.value.toString().toHtmlEscaped().replace(QStringLiteral(" "), QStringLiteral("<text:s/>")));
    // Seventeen significant digits bring a double back unchanged: 0.1 is written as
    // 0.10000000000000001 and read as the same value.
    if (cell.kind == QStringLiteral("number"))
        return QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>")
            .arg(cell.value.toDouble(), 0, 'g', 17);
    // Only the formula is written, with no result. LibreOffice calculates it on loading and stores
    // the result when it converts the file, and that stored result is what the import reads.
    if (cell.kind == QStringLiteral("formula"))
        return QStringLiteral("<table:table-cell table:formula=\"of:=%1\"/>").arg(cell.value.toString().toHtmlEscaped());
    return blank;
}

// A cell in ODS has no address, only its place among its neighbours. So rows are written from 1 to
// the highest one used, and gaps are filled with empty cells to keep the later ones in place.
QString fods(const QList<SheetCell> &cells)
{
    // A row number with no cells still gets its empty row element below, which keeps the rows
    // after it at their numbers.
    int rows = 0;
    for (const SheetCell &c : cells)
        rows = qMax(rows, c.row);
    QString body;
    for (int r = 1; r <= rows; ++r) {
        QList<SheetCell> inRow;
        for (const SheetCell &c : cells)
            if (c.row == r)
                inRow.append(c);
        // Callers may append cells in any order, but the gap filling below works only from left to
        // right.
        std::sort(inRow.begin(), inRow.end(), [](const SheetCell &a, const SheetCell &b) { return a.column < b.column; });
        body += QStringLiteral("<table:table-row>");
        int column = 1;
        for (const SheetCell &c : inRow) {
            // For an item row with cells in columns 1, 2, 4 and 5, this adds one empty cell, for
            // column 3.
            for (; column < c.column; ++column)
                body += QStringLiteral("<table:table-cell/>");
            body += fodsCell(c);
            ++column;
        }
        body += QStringLiteral("</table:table-row>\n");
    }
    // The "of" namespace must be declared for the "of:=" prefix of the formulas that fodsCell()
    // writes.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                          "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
                          "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
                          "<office:body><office:spreadsheet><table:table table:name=\"Itens\">\n")
         + body + QStringLiteral("</table:table></office:spreadsheet></office:body></office:document>\n");
}

// The flat ODS with every number in a Brazilian Portuguese number style ("1.234,56"), which
// LibreOffice's CSV export writes as shown.
QString portugueseFods(const QList<SheetCell> &cells)
{
    // Works by replacing text in the output of fods(), so the three search strings must stay
    // exactly as fods() and fodsCell() write them. They declare the style namespaces, put the
    // number style in front of the body and give that style to each float cell; texts keep their
    // form.
    return fods(cells)
        .replace(QStringLiteral("xmlns:text="),
                 QStringLiteral("xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
                                "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" xmlns:text="))
        .replace(QStringLiteral("<office:body>"),
                 QStringLiteral("<office:automatic-styles><number:number-style style:name=\"N1\" "
                                "number:language=\"pt\" number:country=\"BR\"><number:number "
                                "number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
                                "</number:number-style><style:style style:name=\"ce1\" style:family=\"table-cell\" "
                                "style:data-style-name=\"N1\"/></office:automatic-styles><office:body>"))
        .replace(QStringLiteral("<table:table-cell office:value-type=\"float\""),
                 QStringLiteral("<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\""));
}

// False if the file cannot be opened or if fewer bytes were written than given; write() returns -1
// on an error, which is never equal to a size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The cells as the Python writers take them: row, column, kind, value, number format.
QJsonArray pythonCells(const QList<SheetCell> &sheetCells)
{
    QJsonArray cells;
    // The number format, the fifth value, is left empty. An invalid QVariant, as in a blank cell,
    // becomes a JSON null.
    for (const SheetCell &c : sheetCells)
        cells.append(QJsonArray{c.row, c.column, c.kind, QJsonValue::fromVariant(c.value), QString()});
    return cells;
}

// Makes the workbook; returns its path, or "" with `error`.
QString makeBook(const Book &book, const QString &dir, QString *error)
{
    // Covers both "raw" and "raw1252". The first is named .xls although it holds plain text, so
    // the import has to recognise the file by its content.
    if (book.writer.startsWith(QStringLiteral("raw"))) {
        const bool cp1252 = book.writer == QStringLiteral("raw1252");
        const QString path = dir + (cp1252 ? QStringLiteral("/precos.csv") : QStringLiteral("/estragada.xls"));
        if (!writeFile(path, cp1252 ? cotacao::data::windows1252::encode(book.text) : book.text.toUtf8()))
            *error = QStringLiteral("cannot write ") + path;
        return path;
    }
    // Latin-1 maps the byte values 0 to 255 to the same code points, so a file built with
    // QString::fromLatin1 gets its exact bytes back from toLatin1() here.
    if (book.writer == QStringLiteral("bytes")) {
        const QString path = dir + QStringLiteral("/hostil.xlsx");
        if (!writeFile(path, book.text.toLatin1()))
            *error = QStringLiteral("cannot write ") + path;
        return path;
    }
    // The Python writers report failure through the text they return: empty means the workbook was
    // written.
    if (book.writer == QStringLiteral("openpyxl")) {
        const QJsonArray cells = pythonCells(book.cells);
        const QString path = dir + QStringLiteral("/openpyxl.xlsx");
        *error = sheettest::openpyxlWrite(cells, path);
        return error->isEmpty() ? path : QString();
    }
    // Made in two steps: the cells become a flat ODS file, and LibreOffice saves that as CSV. For
    // "lo-csv-pt" the number style matters, because the CSV gets the numbers as they are shown, so
    // 1234.56 comes out as "1.234,56".
    if (book.writer.startsWith(QStringLiteral("lo-csv-"))) {
        const bool portuguese = book.writer == QStringLiteral("lo-csv-pt");
        const QString source = dir + QStringLiteral("/para-csv.fods");
        if (!writeFile(source, (portuguese ? portugueseFods(book.cells) : fods(book.cells)).toUtf8())) {
            *error = QStringLiteral("cannot write ") + source;
            return {};
        }
        // Semicolons for the Portuguese numbers, commas for the English ones; UTF-8.
        const QString options = portuguese ? QStringLiteral("59,34,76,1,,1046") : QStringLiteral("44,34,76,1,,1033");
        // 59 and 44, the first value of each option string, are the character codes of the
        // semicolon and the comma, and 34 is the double quote.
        return sheettest::libreOfficeConvert(source, QStringLiteral("csv:Text - txt - csv (StarCalc):") + options, dir,
                                             QStringLiteral("csv"), error);
    }
    // The hyphen is part of the test, so plain "fods" is not caught here and goes on to the last
    // branch.
    if (book.writer.startsWith(QStringLiteral("fods-"))) {
        // "fods-xlsx" leaves "xlsx", which serves both as the format asked of LibreOffice and as
        // the extension of the result.
        const QString format = book.writer.mid(5);
        const QString source = dir + QStringLiteral("/planilha.fods");
        if (!writeFile(source, fods(book.cells).toUtf8())) {
            *error = QStringLiteral("cannot write ") + source;
            return {};
        }
        return sheettest::libreOfficeConvert(source, format, dir, format, error);
    }
    if (book.writer == QStringLiteral("xlwt")) {
        const QJsonArray cells = pythonCells(book.cells);
        const QString path = dir + QStringLiteral("/xlwt.xls");
        *error = sheettest::xlwtWrite(cells, path);
        return error->isEmpty() ? path : QString();
    }
    // What is left is "csv" or "fods". Both are turned into .xls by LibreOffice and differ only in
    // the source file and in the input filter, which is named for CSV alone.
    const bool csv = book.writer == QStringLiteral("csv");
    const QString source = dir + (csv ? QStringLiteral("/planilha.csv") : QStringLiteral("/planilha.fods"));
    if (!writeFile(source, (csv ? book.text : fods(book.cells)).toUtf8())) {
        *error = QStringLiteral("cannot write ") + source;
        return {};
    }
    // CSV: comma, double quote, UTF-8, from line 1, numbers read in the English format.
    const QString inFilter = csv ? QStringLiteral("CSV:44,34,76,1,,1033") : QString();
    return sheettest::libreOfficeConvert(source, QStringLiteral("xls"), dir, QStringLiteral("xls"), error, inFilter);
}

// For failure messages, as price/remark pairs such as "3/ANTIGA". A null remark is spelled out, so
// it does not look like an empty one.
QString describe(const QList<Stored> &items)
{
    QStringList parts;
    for (const Stored &s : items)
        parts << QStringLiteral("%1/%2").arg(s.preco).arg(s.observacao.isNull() ? QStringLiteral("<null>")
                                                                                : s.observacao.toString());
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A test makes a workbook, opens the quotation, queues the file name and the click on the preview,
// and then clicks the import button. All of that happens within the click, so the answers must be
// queued beforehand. Afterwards the tests look at the recorded messages, at the data set in the
// window and at the server's database, which can differ when an item could not be applied.
class SpreadsheetImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Supplies the rows of the function below; Qt Test finds it by the _data suffix and runs
    // init() and cleanup() around each row.
    void importsIntoTheServer_data();
    void importsIntoTheServer();
    void nothingHappens_data();
    void nothingHappens();
    void serverGoneEndsTheImport();
    void refusedItemsDoNotStopTheImport();

private:
    QString xlwtBook(const QList<double> &prices);
    void openQuotation();
    void acceptPreview();
    QList<Stored> stored();

    // Holds the server, the window, the recorded messages and the handlers waiting for modal
    // dialogs; made anew for each test and each data row.
    std::unique_ptr<AnswerFixture> m_f;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SpreadsheetImportTest::init()
{
    m_f = std::make_unique<AnswerFixture>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // kSeed adds the four items to the new server's database before the window opens. If the
    // server does not start, the window is not tried and why() tells the reason.
    QVERIFY2(m_f->startServer({kSeed}) && m_f->openWindow(false), qPrintable(m_f->why()));
}

void SpreadsheetImportTest::cleanup()
{
    // Has to come before the fixture is reset, since the waiting handlers belong to it.
    m_f->modals.dropPending(); // a file that could not be read shows no preview
    m_f.reset();
    m_dir.reset();
    // The default locale belongs to the whole process, so a row that ran with pt_BR would
    // otherwise change how the next test reads its prices.
    QLocale::setDefault(QLocale::c());
}

void SpreadsheetImportTest::openQuotation()
{
    QVERIFY2(m_f->openQuotation(kCotacao, kPedido), qPrintable(m_f->why()));
}

// Importar in the preview that comes after the file is read.
void SpreadsheetImportTest::acceptPreview()
{
    // Only registers the handler; it runs when the preview appears, during the click on the import
    // button. It must therefore be called before that click.
    m_f->modals.onNext<cotacao::app::ImportPreviewDialog>(
        [](cotacao::app::ImportPreviewDialog &preview) { QTest::mouseClick(preview.btnImportar, Qt::LeftButton); });
}

QList<Stored> SpreadsheetImportTest::stored()
{
    QList<Stored> items;
    // Reads the database beside the server, not the window's data set, so it shows only what was
    // really applied. Ordering by CodPro gives 9001 to 9004, the same order as the items in kSeed
    // and in the expected lists.
    const auto rows = cotacao::testsupport::sqliteRows(m_f->server.database(),
                                                       QStringLiteral("SELECT Preco, Observacao FROM CotacaoFornecedorProd "
                                                                      "WHERE CodCotacao = 7600 ORDER BY CodPro"));
    for (const QVariantList &row : rows)
        items.append({row[0].toDouble(), row[1]});
    return items;
}

// Each row gives a workbook, the regional format, the messages in the order they appear and the
// four items as the server should hold them afterwards. Since items are applied one by one, a row
// that ends in a warning or error can still expect changes in the items before it.
void SpreadsheetImportTest::importsIntoTheServer_data()
{
    QTest::addColumn<Book>("book");
    // Becomes the default QLocale for the import. It decides how a price held as text in a
    // workbook is read; for CSV files the rows below expect the file's own decimal style instead.
    QTest::addColumn<QString>("locale");
    // Each message as "warning|text" or "error|part of the text".
    QTest::addColumn<QStringList>("messages");
    // Always all four items, in the order of CodPro, including those the import must leave alone.
    QTest::addColumn<QList<Stored>>("expected");

    // Appears once and ends the import: the rows using it expect the items from the first mismatch
    // on to be as seeded.
    const QString mismatch = QStringLiteral("warning|Dados da planilha não conferem com dados da cotação!");
    const QString longRemark = QString(QStringLiteral("Entrega rápida, €5 de frete. ")).repeated(9); // 261 chars

    // Numbers, text codes, the code 1234 held as a number, remarks: blank cell, all blanks,
    // blanks and control characters, text longer than the field.
    {
        // The code 1234 is a text in the database and a number in this sheet, and the two must
        // match.
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 12.5), text(2, 7, longRemark)})
              << itemRow(3, number(3, 1, 1234), {number(3, 5, 7), {3, 7, QStringLiteral("blank"), QVariant()}})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {number(4, 5, 0.1), text(4, 7, QStringLiteral("   "))})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")),
                         {number(5, 5, 99.99), text(5, 7, QStringLiteral(" \t\n "))});
        // The remark of 261 characters is cut to its first 200. The blank cell and the one with a
        // space, a tab and a line break store no remark, and the one with three spaces leaves the
        // stored "ANTIGA" in place.
        QTest::newRow("xlwt: every item") << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C") << QStringList()
                                          << QList<Stored>{{12.5, longRemark.left(200)},
                                                           {7, {}},
                                                           {0.1, QStringLiteral("ANTIGA")},
                                                           {99.99, {}}};
    }
    // Prices as text read by the regional format; an empty price cell is 0; a remark replaces
    // the stored one.
    {
        QList<SheetCell> cells = captions();
        // Under pt_BR "12,50" is 12.5, " 3,25 " is 3.25 despite the spaces around it, and "1E2" is
        // 100. Row 4 has no price cell at all, which gives 0.
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {text(2, 5, QStringLiteral("12,50"))})
              << itemRow(3, text(3, 1, QStringLiteral("1234")), {text(3, 5, QStringLiteral(" 3,25 "))})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {text(4, 7, QStringLiteral("NOVA OBSERVAÇÃO"))})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {text(5, 5, QStringLiteral("1E2"))});
        QTest::newRow("xlwt: prices as Portuguese text")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("pt_BR") << QStringList()
            << QList<Stored>{{12.5, {}}, {3.25, {}}, {0, QStringLiteral("NOVA OBSERVAÇÃO")}, {100, {}}};
    }
    // A negative price: the warning, 0 stored, and the import goes on.
    {
        QList<SheetCell> cells = captions();
        // A refused price does not cost the item its remark: AB-100 gets price 0 and still stores
        // "Sem estoque". Cd-300 has no remark cell and keeps its own.
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")),
                         {number(2, 5, -1), text(2, 7, QStringLiteral("Sem estoque"))})
              << itemRow(3, number(3, 1, 1234), {number(3, 5, 4)})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {number(4, 5, -0.5)})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {number(5, 5, 6)});
        QTest::newRow("xlwt: negative prices")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C")
            << QStringList{QStringLiteral("warning|Valor inválido para o produto AB-100"),
                           QStringLiteral("warning|Valor inválido para o produto Cd-300")}
            << QList<Stored>{{0, QStringLiteral("Sem estoque")}, {4, {}}, {0, QStringLiteral("ANTIGA")}, {6, {}}};
    }
    // Fewer rows than items: the rows there are imported, then the first empty row mismatches.
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 1)})
              << itemRow(3, number(3, 1, 1234), {number(3, 5, 2)});
        // Items 1 and 2 find their rows. Item 3 meets the empty row 4, where there is no code to
        // match "Cd-300", and the import ends there with one warning; item 4 gets none of its own.
        QTest::newRow("xlwt: fewer rows") << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C")
                                          << QStringList{mismatch}
                                          << QList<Stored>{{1, {}}, {2, {}}, kUntouched2, kUntouched0};
    }
    // More rows than items: the rows below the last item are not read.
    {
        QList<SheetCell> cells = captions();
        // Row 6 would cause trouble if it were read, with an unknown code and a price that is no
        // number. That no message is expected shows that the number of items sets the end.
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 1)})
              << itemRow(3, number(3, 1, 1234), {number(3, 5, 2)})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {number(4, 5, 3)})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {number(5, 5, 4)})
              << itemRow(6, text(6, 1, QStringLiteral("XX-999")), {text(6, 5, QStringLiteral("não é número"))});
        QTest::newRow("xlwt: more rows") << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C") << QStringList()
                                         << QList<Stored>{{1, {}}, {2, {}}, {3, QStringLiteral("ANTIGA")}, {4, {}}};
    }
    // Rows moved (sorted differently): the items before the first moved one are imported.
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 1)})
              << itemRow(3, text(3, 1, QStringLiteral("Cd-300")), {number(3, 5, 3)})
              << itemRow(4, number(4, 1, 1234), {number(4, 5, 2)})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {number(5, 5, 4)});
        // Item 2 is 1234 but row 3 holds "Cd-300", so the import ends there. The row of EF 400 is
        // in its right place and is not imported either, because nothing after the mismatch is
        // read.
        QTest::newRow("xlwt: a moved row")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C") << QStringList{mismatch}
            << QList<Stored>{{1, {}}, kUntouched0, kUntouched2, kUntouched0};
    }
    // Case and numbers compared exactly: ab-100 is not AB-100.
    {
        QList<SheetCell> cells = captions();
        // One item row is enough, since the import already ends at the first item.
        cells << itemRow(2, text(2, 1, QStringLiteral("ab-100")), {number(2, 5, 1)});
        QTest::newRow("xlwt: code in another case")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C") << QStringList{mismatch} << untouched();
    }
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 1)})
              << itemRow(3, number(3, 1, 1234.5), {number(3, 5, 2)});
        // 1234 reads as a number, so it is compared with 1234.5 as one; they differ, and that is
        // the ordinary mismatch warning. The next row shows the other outcome, where the code
        // itself is no number.
        QTest::newRow("xlwt: another number")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C") << QStringList{mismatch}
            << QList<Stored>{{1, {}}, kUntouched0, kUntouched2, kUntouched0};
    }
    // A number where the code does not read as one, a price that is no number, a bool price:
    // errors ending the import; the items before stay imported.
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, number(2, 1, 100), {number(2, 5, 1)});
        // The cell holds the number 100 and the item's code is "AB-100", which cannot be read as a
        // number. That is an error naming the code, not the mismatch warning.
        QTest::newRow("xlwt: a number against a text code")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C")
            << QStringList{QStringLiteral("error|\"AB-100\"")} << untouched();
    }
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 1), text(2, 7, QStringLiteral("ok"))})
              << itemRow(3, number(3, 1, 1234), {text(3, 5, QStringLiteral("abc")), text(3, 7, QStringLiteral("não"))})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {number(4, 5, 3)});
        // The message names the sheet's row, so the second item is "linha 3". Its remark "não" is
        // not stored either, and the valid row 4 after it is not read.
        QTest::newRow("xlwt: a price that is no number")
            << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C")
            << QStringList{QStringLiteral("error|linha 3")}
            << QList<Stored>{{1, QStringLiteral("ok")}, kUntouched0, kUntouched2, kUntouched0};
    }
    {
        QList<SheetCell> cells = captions();
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {{2, 5, QStringLiteral("bool"), true}});
        // A true value must not pass as the price 1.
        QTest::newRow("xlwt: a bool price") << Book{QStringLiteral("xlwt"), cells, {}} << QStringLiteral("C")
                                            << QStringList{QStringLiteral("error|linha 2")} << untouched();
    }
    // Formulas, read by their cached results: numbers and texts, in codes, prices and remarks;
    // an error result as a price ends the import.
    {
        QList<SheetCell> cells = captions();
        // Row 2 gives the code "AB-100", the price 20 * 1.25 = 25 from the quantity itemRow() puts
        // in D2, and the remark "obs a". Row 3 gives the number 1234, the price 3.33 and a remark
        // of three blanks, which stores nothing. In row 4 the text "4,5" is read as 4.5 under
        // pt_BR, and the empty remark keeps "ANTIGA".
        cells << itemRow(2, formula(2, 1, QStringLiteral("CONCATENATE(\"AB-\";\"100\")")),
                         {formula(2, 5, QStringLiteral("[.D2]*1.25")), formula(2, 7, QStringLiteral("LOWER(\"OBS A\")"))})
              << itemRow(3, formula(3, 1, QStringLiteral("1000+234")),
                         {formula(3, 5, QStringLiteral("ROUND(10/3;2)")), formula(3, 7, QStringLiteral("REPT(\" \";3)"))})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")),
                         {formula(4, 5, QStringLiteral("\"4,5\"")), formula(4, 7, QStringLiteral("\"\""))})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {formula(5, 5, QStringLiteral("1/0"))});
        // Shared by the three rows below, which send the same cells through .xls, .xlsx and .ods:
        // the file format must make no difference to the result. The last item stays as seeded
        // because its price 1/0 is an error value.
        const QList<Stored> expected{
            {25, QStringLiteral("obs a")}, {3.33, {}}, {4.5, QStringLiteral("ANTIGA")}, kUntouched0};
        QTest::newRow("LibreOffice: formulas with cached results")
            << Book{QStringLiteral("fods"), cells, {}} << QStringLiteral("pt_BR")
            << QStringList{QStringLiteral("error|#DIV/0!")} << expected;
        QTest::newRow("LibreOffice .xlsx: formulas with cached results")
            << Book{QStringLiteral("fods-xlsx"), cells, {}} << QStringLiteral("pt_BR")
            << QStringList{QStringLiteral("error|#DIV/0!")} << expected;
        QTest::newRow("LibreOffice .ods: formulas with cached results")
            << Book{QStringLiteral("fods-ods"), cells, {}} << QStringLiteral("pt_BR")
            << QStringList{QStringLiteral("error|#DIV/0!")} << expected;
    }
    // From CSV: LibreOffice makes 1234 and the prices numbers, the other codes texts.
    QTest::newRow("LibreOffice: from CSV")
        << Book{QStringLiteral("csv"),
                {},
                QStringLiteral("Codigo,Produto,Fabricante,Qtd,Preco,CNA,Observação\n"
                               "AB-100,Filtro,Bosch,10,15.75,CNA-1,\"Prazo: 3 dias\"\n"
                               "1234,Vela,NGK,20,8,,\n"
                               "Cd-300,Disco,TRW,30,,CNA-3,\"  \"\n"
                               "EF 400,Pastilha,Cofap,40,-3,,Último lote\n")}
        << QStringLiteral("C") << QStringList{QStringLiteral("warning|Valor inválido para o produto EF 400")}
        << QList<Stored>{{15.75, u"Prazo: 3 dias"_s}, {8, {}}, {0, u"ANTIGA"_s}, {0, u"Último lote"_s}};
    // openpyxl's .xlsx: numbers, text codes, the code 1234 held as a number, a text price.
    {
        QList<SheetCell> cells = captions();
        // Numbers and texts are mixed as in the .xls rows, to show that .xlsx follows the same
        // rules: "4,5" is read under pt_BR, and -1 brings the warning and price 0.
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")), {number(2, 5, 12.5), text(2, 7, u"Ação €"_s)})
              << itemRow(3, number(3, 1, 1234), {number(3, 5, 7)})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {text(4, 5, QStringLiteral("4,5"))})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {number(5, 5, -1)});
        QTest::newRow("openpyxl .xlsx") << Book{QStringLiteral("openpyxl"), cells, {}} << QStringLiteral("pt_BR")
                                        << QStringList{QStringLiteral("warning|Valor inválido para o produto EF 400")}
                                        << QList<Stored>{{12.5, u"Ação €"_s}, {7, {}}, {4.5, u"ANTIGA"_s}, {0, {}}};
    }
    // LibreOffice's CSV in both decimal styles, each read by its own style whatever the
    // regional format.
    {
        QList<SheetCell> cells = captions();
        // The remark holds both a semicolon and a comma, so whichever of them separates the
        // fields, it has to be quoted in the file and read back whole.
        cells << itemRow(2, text(2, 1, QStringLiteral("AB-100")),
                         {number(2, 5, 1234.56), text(2, 7, u"Prazo; 3 dias, ação"_s)})
              << itemRow(3, text(3, 1, QStringLiteral("1234")), {number(3, 5, 7)})
              << itemRow(4, text(4, 1, QStringLiteral("Cd-300")), {number(4, 5, 4.5)})
              << itemRow(5, text(5, 1, QStringLiteral("EF 400")), {number(5, 5, 0.25)});
        const QList<Stored> expected{{1234.56, u"Prazo; 3 dias, ação"_s}, {7, {}}, {4.5, u"ANTIGA"_s}, {0.25, {}}};
        // The regional formats are crossed on purpose: the file with decimal commas runs under C,
        // and the one with decimal points under pt_BR. Reading by the regional format would give
        // wrong prices in both.
        QTest::newRow("LibreOffice CSV: semicolons, 1.234,56")
            << Book{QStringLiteral("lo-csv-pt"), cells, {}} << QStringLiteral("C") << QStringList() << expected;
        QTest::newRow("LibreOffice CSV: commas, 1234.56")
            << Book{QStringLiteral("lo-csv-en"), cells, {}} << QStringLiteral("pt_BR") << QStringList() << expected;
    }
    // Hostile containers: a clear message, and nothing reaches the server.
    QTest::newRow("zip bomb") << Book{QStringLiteral("bytes"),
                                      {},
                                      QString::fromLatin1(
                                          ziptest::zipOf({{u"[Content_Types].xml"_s, "<Types/>"},
                                                          {u"xl/workbook.xml"_s, QByteArray(64 * 1024 * 1024, '0'), 9}}))}
                              << QStringLiteral("C") << QStringList{QStringLiteral("error|compactada mais de 1000 vezes")}
                              << untouched();
    // The entry's name would lead out of the folder it is unpacked in, so the container is refused
    // for the name alone, before any question of what it holds.
    QTest::newRow("entry named ../../x") << Book{QStringLiteral("bytes"),
                                                 {},
                                                 QString::fromLatin1(ziptest::zipOf({{u"../../x"_s, "x"}}))}
                                         << QStringLiteral("C") << QStringList{QStringLiteral("error|não é permitido")}
                                         << untouched();
    // Text is read as CSV, whatever the file's name: one without the price sheet's header.
    QTest::newRow("CSV without the header")
        << Book{QStringLiteral("raw"), {}, QStringLiteral("Codigo;Preco\nAB-100;1\n")} << QStringLiteral("C")
        << QStringList{QStringLiteral("error|O arquivo CSV não tem o cabeçalho esperado: "
                                      "Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação.")}
        << untouched();
    // The text of the row before is taken as CSV and fails on its header. This one, with its
    // control characters, is not taken as CSV at all and gets the message for an unknown format.
    QTest::newRow("not a spreadsheet") << Book{QStringLiteral("raw"), {}, QStringLiteral("\x01\x02 binário")}
                                       << QStringLiteral("C")
                                       << QStringList{QStringLiteral("error|Formato de planilha não reconhecido.")}
                                       << untouched();
    // CSV as Excel in Portuguese saves it, named .xls: the prices read by the file's decimal
    // style ("1.234,56"), not the English regional format; the codes compare as text.
    QTest::newRow("CSV with semicolons, named .xls")
        << Book{QStringLiteral("raw"),
                {},
                QStringLiteral("\uFEFFCodigo;Produto;Fabricante;Qtd;Preco;CNA;Observação\r\n"
                               "AB-100;Filtro;Bosch;10;1.234,56;CNA-1;\"Prazo; 3 \"\"dias\"\"\"\r\n"
                               "1234;Vela;NGK;20;8;;\r\n"
                               "Cd-300;Disco;TRW;30;;CNA-3;\r\n"
                               "EF 400;Pastilha;Cofap;40;-0,5;;\"duas\nlinhas\"\r\n")}
        << QStringLiteral("C") << QStringList{QStringLiteral("warning|Valor inválido para o produto EF 400")}
        << QList<Stored>{{1234.56, u"Prazo; 3 \"dias\""_s}, {8, {}}, {0, u"ANTIGA"_s}, {0, u"duas\nlinhas"_s}};
    // Commas and "." decimals in Windows-1252, under the Portuguese regional format; the rows
    // end before the items do.
    QTest::newRow("CSV with commas in Windows-1252")
        << Book{QStringLiteral("raw1252"),
                {},
                QStringLiteral("Codigo,Produto,Fabricante,Qtd,Preco,CNA,Observação\n"
                               "AB-100,Filtro,Bosch,10,15.75,CNA-1,Ação rápida\n"
                               "1234,Vela,NGK,20,\"1,000.5\",,\n")}
        << QStringLiteral("pt_BR") << QStringList{mismatch}
        << QList<Stored>{{15.75, u"Ação rápida"_s}, {1000.5, {}}, kUntouched2, kUntouched0};
    // A price in the other decimal style is no number in this file's.
    QTest::newRow("CSV price in the other style")
        << Book{QStringLiteral("raw"),
                {},
                QStringLiteral("Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação\n"
                               "AB-100;Filtro;Bosch;10;2,5;;\n"
                               "1234;Vela;NGK;20;12.5;;\n")}
        << QStringLiteral("C")
        << QStringList{QStringLiteral("error|O preço \"12.5\" da linha 3 da planilha não é um número válido.")}
        << QList<Stored>{{2.5, {}}, kUntouched0, kUntouched2, kUntouched0};
    // The code "01234" is not the code 1234: text against text.
    QTest::newRow("CSV code compared as text")
        << Book{QStringLiteral("raw"),
                {},
                QStringLiteral("Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação\n"
                               "AB-100;Filtro;Bosch;10;3;;\n"
                               "01234;Vela;NGK;20;4;;\n")}
        << QStringLiteral("C") << QStringList{mismatch} << QList<Stored>{{3, {}}, kUntouched0, kUntouched2, kUntouched0};
}

// Runs one row of the table: makes the file, imports it through the real button and preview, then
// compares the dialog request, the messages, the state of the data set and the server's items.
void SpreadsheetImportTest::importsIntoTheServer()
{
    QFETCH(Book, book);
    QFETCH(QString, locale);
    QFETCH(QStringList, messages);
    QFETCH(QList<Stored>, expected);

    QString error;
    const QString path = makeBook(book, m_dir->path(), &error);
    // Path and error are both checked, because in some branches makeBook() returns the path
    // whether or not the file could be written.
    QVERIFY2(!path.isEmpty() && error.isEmpty(), qPrintable(error));
    // Set before the click, as the prices are read while the click is handled; cleanup() sets it
    // back.
    QLocale::setDefault(QLocale(locale));
    openQuotation();
    // Starts the import away from the first item. The import must nevertheless begin at item 1,
    // and the record number 1 checked at the end cannot come from the starting position.
    m_f->window->cdsCotacao.moveTo(3);
    m_f->messages.queueOpenFileName(path);
    // Registered for every row, also for those whose file cannot be read and which never show a
    // preview; cleanup() drops the handler then.
    acceptPreview();

    QTest::mouseClick(m_f->window->btnImportar, Qt::LeftButton);

    QCOMPARE(m_f->messages.fileRequests().size(), 1);
    QVERIFY(!m_f->messages.fileRequests()[0].save);
    QCOMPARE(m_f->messages.fileRequests()[0].filter,
             QStringLiteral("Planilhas (*.xls *.xlsx *.ods *.csv);;Arquivos do Excel (*.xls)"));
    QCOMPARE(m_f->messages.fileRequests()[0].defaultSuffix, QStringLiteral(".xls"));
    // Has the same "type|text" form as the expected messages, but only the count is compared here.
    // The texts are compared one by one below, since an error is given only in part.
    QStringList shown;
    for (const auto &message : m_f->messages.shown())
        shown << QStringLiteral("%1|%2").arg(QLatin1String(cotacao::testsupport::messageTypeName(message.type)),
                                             message.text);
    QCOMPARE(shown.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        const auto &message = m_f->messages.shown()[i];
        const QString kind = messages[i].section(u'|', 0, 0);
        // Takes all that follows the first bar, so a message text may contain bars itself.
        const QString textPart = messages[i].section(u'|', 1);
        QCOMPARE(message.buttons, MessageButtons::Ok);
        // Warnings must match in full. Errors need only contain the given part, so their wording
        // may change around it.
        if (kind == QStringLiteral("warning")) {
            QCOMPARE(message.type, MessageType::Warning);
            QCOMPARE(message.text, textPart);
        } else {
            QCOMPARE(message.type, MessageType::Error);
            QVERIFY(message.caption.isEmpty()); // the import's own message, not the default display
            QVERIFY2(!message.text.isEmpty() && message.text.contains(textPart), qPrintable(message.text));
        }
    }

    ClientDataSet &items = m_f->window->cdsCotacao;
    // The same end state holds for every row, whether the import ran through or stopped early:
    // first item current, no edit left open and nothing waiting to be applied.
    QCOMPARE(items.recNo(), 1);
    QCOMPARE(items.state(), DataSetState::Browse);
    QCOMPARE(items.changeCount(), 0);
    const QList<Stored> got = stored();
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // Null is compared separately, because a null QVariant and an empty string both give ""
        // from toString(). Prices are compared exactly.
        const bool same = got[i].preco == expected[i].preco && got[i].observacao.isNull() == expected[i].observacao.isNull()
                       && got[i].observacao.toString() == expected[i].observacao.toString();
        QVERIFY2(same, qPrintable(QStringLiteral("server holds %1, expected %2").arg(describe(got), describe(expected))));
    }
}

// The same three cases as for the export: emptyQuotation is looked at only when open is true.
void SpreadsheetImportTest::nothingHappens_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("emptyQuotation");
    QTest::newRow("no quotation open") << false << false;
    QTest::newRow("a quotation without items") << true << true;
    QTest::newRow("the dialog cancelled") << true << false;
}

void SpreadsheetImportTest::nothingHappens()
{
    QFETCH(bool, open);
    QFETCH(bool, emptyQuotation);
    if (open) {
        openQuotation();
        // The emptied quotation has no record to move to. The other case moves to item 2, so that
        // the check below can tell a cursor left alone from one sent back to the first item.
        if (emptyQuotation)
            m_f->window->cdsCotacao.emptyDataSet();
        else
            m_f->window->cdsCotacao.moveTo(2);
    }
    QTest::mouseClick(m_f->window->btnImportar, Qt::LeftButton); // nothing queued: a dialog would be cancelled
    QVERIFY(m_f->messages.shown().isEmpty());
    // A file is asked for only when there are items to import into; the first two rows must not
    // open a dialog.
    QCOMPARE(m_f->messages.fileRequests().size(), open && !emptyQuotation ? 1 : 0);
    if (open && !emptyQuotation)
        QCOMPARE(m_f->window->cdsCotacao.recNo(), 2);
    // The server's data is checked in all three cases. Emptying the data set in the window must
    // not have removed the four stored items.
    const QList<Stored> got = stored();
    QCOMPARE(got.size(), 4);
    QCOMPARE(got[2].observacao.toString(), QStringLiteral("ANTIGA"));
}

// A workbook of the four items with the given prices.
QString SpreadsheetImportTest::xlwtBook(const QList<double> &prices)
{
    // The codes of kSeed in their order; `prices` may have at most four values, as it indexes this
    // list.
    const QStringList codes{u"AB-100"_s, u"1234"_s, u"Cd-300"_s, u"EF 400"_s};
    QList<SheetCell> cells = captions();
    // Item 0 goes to sheet row 2, below the captions. The codes are all written as text here, 1234
    // among them.
    for (int i = 0; i < prices.size(); ++i)
        cells << itemRow(i + 2, text(i + 2, 1, codes[i]), {number(i + 2, 5, prices[i])});
    QString error;
    const QString path = makeBook(Book{QStringLiteral("xlwt"), cells, {}}, m_dir->path(), &error);
    return error.isEmpty() ? path : QString();
}

// The connection fails when the first item is applied: the import's error message, the item
// waiting in the change log, nothing more read, the first item current.
void SpreadsheetImportTest::serverGoneEndsTheImport()
{
    // Four different prices, so that a value found later tells which row it came from.
    const QString path = xlwtBook({1, 2, 3, 4});
    QVERIFY(!path.isEmpty());
    openQuotation();
    // Stopped only after the quotation is open, because loading it needs the server. The import
    // itself then works on the items already in the window until it applies the first one.
    QVERIFY(m_f->server.stop());
    m_f->messages.queueOpenFileName(path);
    acceptPreview();

    QTest::mouseClick(m_f->window->btnImportar, Qt::LeftButton);

    // One message, not four: a lost connection ends the import at the first item, unlike a refusal
    // by the server.
    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->messages.shown()[0].type, MessageType::Error);
    QVERIFY(m_f->messages.shown()[0].caption.isEmpty());
    ClientDataSet &items = m_f->window->cdsCotacao;
    QCOMPARE(items.recNo(), 1);
    // The first item keeps its new price 1 in the window as a change not yet applied; item 2,
    // checked next, still has price 0 because its row was not reached.
    QCOMPARE(items.changeCount(), 1);
    QCOMPARE(items.value(QStringLiteral("PRECO")).toDouble(), 1.0);
    items.moveTo(2);
    QCOMPARE(items.value(QStringLiteral("PRECO")).toDouble(), 0.0);
    // Works with the server stopped, since stored() opens the database itself.
    const QList<Stored> got = stored();
    QCOMPARE(got.size(), 4);
    QCOMPARE(got[0].preco, 0.0);
}

// The quotation was closed on the server meanwhile: each apply is refused and reported, and
// the import goes on to the last row.
void SpreadsheetImportTest::refusedItemsDoNotStopTheImport()
{
    const QString path = xlwtBook({1, 2, 3, 4});
    QVERIFY(!path.isEmpty());
    openQuotation();
    // Done behind the window's back after the quotation is open, so the window still takes it as
    // editable and the refusal can come only from the server.
    m_f->server.exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = 1 WHERE CodCotacao = 7600"));
    m_f->messages.queueOpenFileName(path);
    acceptPreview();

    QTest::mouseClick(m_f->window->btnImportar, Qt::LeftButton);

    // One refusal for each item shows that the import went on after the first three.
    QCOMPARE(m_f->messages.shown().size(), 4); // the server's refusal, in the default error display
    for (const auto &message : m_f->messages.shown()) {
        QCOMPARE(message.type, MessageType::Error);
        // The application's title marks the default error display; the import's own errors, as in
        // serverGoneEndsTheImport(), have an empty caption.
        QCOMPARE(message.caption, cotacao::app::applicationTitle());
    }
    ClientDataSet &items = m_f->window->cdsCotacao;
    QCOMPARE(items.recNo(), 1);
    // The refused changes are not undone: all four stay in the window's change log, while the
    // prices in the database are still 0.
    QCOMPARE(items.changeCount(), 4);
    // The last item has the price 4 from the last row, so the sheet was read to its end.
    items.last();
    QCOMPARE(items.value(QStringLiteral("PRECO")).toDouble(), 4.0);
    for (const Stored &s : stored())
        QCOMPARE(s.preco, 0.0);
}

QTEST_MAIN(SpreadsheetImportTest)
#include "test_spreadsheet_import.moc"
