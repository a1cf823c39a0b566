// The export button end to end: a quotation loaded from a real server, sorted, written through
// the save dialog and read back by independent readers (xlrd, LibreOffice).
#include "AnswerFixture.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"
#include "SheetTestTools.h"
#include "SqliteProbe.h"

#include "app/ui/DefaultErrorDisplay.h"
#include "app/untCotacao.h"
#include "data/Error.h"
#include "sheet/SheetDump.h"
#include "sheet/SpreadsheetReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::ClientDataSet;
using cotacao::testsupport::AnswerFixture;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ServerFixture;
using namespace Qt::StringLiterals;

namespace {

// The SQL in kSeed and in expectedCells() spells out 9002 itself, so another quotation must be
// changed there as well.
constexpr int kCotacao = 9002; // the demo supplier's stored quotation, purchase order 1002
constexpr int kPedido = 1002;

// Distinct prices (the sort must not depend on ties), a remark with accents and the euro sign.
const QString kSeed = QStringLiteral(
    "UPDATE CotacaoFornecedorProd SET Preco = CodPro + 0.5 WHERE CodCotacao = 9002 AND Preco = 0;"
    "UPDATE CotacaoFornecedorProd SET Observacao = 'Preço à vista: 5 € a menos' "
    "WHERE CodCotacao = 9002 AND CodPro = 106;");

// One expected cell: 1-based position, "text" or "number", the value.
struct Expected
{
    // Row 1 is the caption row, so the first item is row 2.
    int row;
    int column;
    // Compared as it stands with the kind xlrd's dump gives; for LibreOffice's cells "number"
    // becomes "float" and "text" becomes "string".
    QString kind;
    QVariant value;
};

// For failure messages: a price of 12.5 in the first item row reads "2,5 number 12.5".
QString describe(const Expected &e)
{
    return QStringLiteral("%1,%2 %3 %4").arg(e.row).arg(e.column).arg(e.kind, e.value.toString());
}

} // namespace

// A test opens the quotation in a real window, queues the save dialog's answer, clicks the export
// button and then looks at three results: the dialog requests and messages the fixture recorded,
// the files in the temporary folder, and the cells in them. The expected cells come straight from
// the server's database, so the window's own data set is not used to check itself.
class SpreadsheetExportTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and around each data row, so
    // nothing carries over from one to the next.
    void init();
    void cleanup();

    void writesTheItemsInTheGridsOrder();
    void theChosenFilterDecidesTheFormat();
    void unwritableFileGoesToTheDefaultErrorDisplay();
    // Qt Test pairs this with nothingHappens() by the _data suffix; a rename must change both.
    void nothingHappens_data();
    void nothingHappens();

private:
    void openQuotation();
    void exportTo(const QString &chosenName);
    QList<Expected> expectedCells(const QString &orderBy);

    // Holds the server, the window and the recorded messages. A new one for each test makes the
    // recorded counts start from nothing.
    std::unique_ptr<AnswerFixture> m_f;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SpreadsheetExportTest::init()
{
    m_f = std::make_unique<AnswerFixture>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The server has to run before the window opens; if it does not start, && skips the window and
    // why() gives the reason.
    QVERIFY2(m_f->startServer({kSeed}) && m_f->openWindow(false), qPrintable(m_f->why()));
}

void SpreadsheetExportTest::cleanup()
{
    // The fixture goes first, so that the window and the server are gone before QTemporaryDir
    // deletes the folder with the exported files.
    m_f.reset();
    m_dir.reset();
}

void SpreadsheetExportTest::openQuotation()
{
    QVERIFY2(m_f->openQuotation(kCotacao, kPedido), qPrintable(m_f->why()));
}

void SpreadsheetExportTest::exportTo(const QString &chosenName)
{
    m_f->messages.queueSaveFileName(chosenName);
    QTest::mouseClick(m_f->window->spbExportar, Qt::LeftButton);
}

// The sheet the server's data should give, read from the database beside the server: captions,
// then one row per item in the given order; empty texts leave no cell.
QList<Expected> SpreadsheetExportTest::expectedCells(const QString &orderBy)
{
    QList<Expected> cells;
    const QStringList captions{u"Codigo"_s, u"Produto"_s, u"Fabricante"_s, u"Qtd"_s, u"Preco"_s, u"CNA"_s, u"Observação"_s};
    for (int c = 0; c < captions.size(); ++c)
        cells.append({1, c + 1, QStringLiteral("text"), captions[c]});
    // The left joins keep an item that has no product, description or manufacturer row, so it
    // still takes up its row in the expected sheet.
    const auto rows = cotacao::testsupport::sqliteRows(
        m_f->server.database(),
        QStringLiteral("SELECT P.CodProFabr, D.DescDescPro, F.DesFabr, CP.Qtd, CP.Preco, P.CNA, CP.Observacao "
                       "FROM CotacaoFornecedorProd CP LEFT JOIN Produtos P ON P.CodPro = CP.CodPro "
                       "LEFT JOIN DescProd D ON D.CodDescPro = P.CodDescPro "
                       "LEFT JOIN Fabricantes F ON F.CodFabr = P.CodFabr WHERE CP.CodCotacao = 9002 ORDER BY ")
            + orderBy);
    int r = 2;
    for (const QVariantList &row : rows) {
        for (int c = 0; c < 7; ++c) {
            // Counted from 0, these are Qtd and Preco, the sheet's columns 4 and 5. The codes stay
            // text even when they are all digits.
            const bool number = c == 3 || c == 4;
            // The skipped value keeps its place: with a null CNA the row has no cell in column 6,
            // and the remark is still in column 7.
            if (row[c].isNull() || row[c].toString().isEmpty())
                continue;
            cells.append({r, c + 1, number ? QStringLiteral("number") : QStringLiteral("text"),
                          number ? QVariant(row[c].toDouble()) : row[c]});
        }
        // Moves on for every database row, so the items below keep their row even if values above
        // were skipped.
        ++r;
    }
    return cells;
}

// Sorted by price, descending: the workbook follows the grid, whatever the name typed.
void SpreadsheetExportTest::writesTheItemsInTheGridsOrder()
{
    openQuotation();
    ClientDataSet &items = m_f->window->cdsCotacao;
    // The descending index puts the grid in the order that "CP.Preco DESC" gives in the database
    // query below.
    items.addIndex(QStringLiteral("PRECO"), QStringLiteral("PRECO"), cotacao::data::IndexDescending);
    items.setIndexName(QStringLiteral("PRECO"));
    // Leaves the first item on purpose, so that the record number checked after the export shows
    // whether the cursor was put back.
    items.moveTo(3);

    // The name typed ends in .txt, and the file is expected as precos.xls: the extension is
    // replaced, not added, and nothing is left under the typed name.
    exportTo(m_dir->filePath(QStringLiteral("precos.txt")));

    QCOMPARE(m_f->messages.fileRequests().size(), 1);
    QVERIFY(m_f->messages.fileRequests()[0].save);
    QCOMPARE(m_f->messages.fileRequests()[0].filter,
             QStringLiteral("Arquivos do Excel (*.xls);;Pasta de trabalho do Excel (*.xlsx)"));
    QCOMPARE(m_f->messages.fileRequests()[0].defaultSuffix, QStringLiteral(".xls"));
    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->messages.shown()[0].type, MessageType::Information);
    QCOMPARE(m_f->messages.shown()[0].buttons, MessageButtons::Ok);
    QCOMPARE(m_f->messages.shown()[0].text, QStringLiteral("Planilha salva com sucesso!"));
    const QString written = m_dir->filePath(QStringLiteral("precos.xls"));
    QVERIFY(QFileInfo::exists(written));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("precos.txt"))));
    QCOMPARE(items.recNo(), 3); // the export does not move the items

    const QList<Expected> expected = expectedCells(QStringLiteral("CP.Preco DESC"));
    // Eight full rows of seven columns make 56 cells, captions included. Needing more than that
    // keeps the comparisons below from passing on a nearly empty sheet.
    QVERIFY(expected.size() > 7 * 8);

    QString error;
    const QJsonObject dump = sheettest::xlrdDump(written, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray cells = dump.value(QStringLiteral("cells")).toArray();
    QCOMPARE(cells.size(), expected.size());
    // Compared index by index, so the dump must list its cells as expectedCells() does: row by
    // row, and by column within a row.
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonArray got = cells[i].toArray();
        const Expected &e = expected[i];
        // Numbers are compared with no tolerance: a price such as 106.5 must come back as the very
        // same double.
        const bool same = got[0].toInt() == e.row && got[1].toInt() == e.column && got[2].toString() == e.kind
                       && (e.kind == QStringLiteral("number") ? got[3].toDouble() == e.value.toDouble()
                                                              : got[3].toString() == e.value.toString());
        QVERIFY2(same,
                 qPrintable(QStringLiteral("xlrd: %1, expected %2")
                                .arg(QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact)), describe(e))));
    }

    const QList<QList<sheettest::OdsCell>> office = sheettest::libreOfficeCells(written, m_dir->path(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const Expected &e : expected) {
        // Expected counts from 1 and these lists from 0. QList::value() gives a default cell
        // outside the list, so an absent cell fails the comparison instead of reading out of
        // range.
        const sheettest::OdsCell cell = office.value(e.row - 1).value(e.column - 1);
        if (e.kind == QStringLiteral("number")) {
            QCOMPARE(cell.type, QStringLiteral("float"));
            QCOMPARE(cell.value.toDouble(), e.value.toDouble());
        } else {
            QCOMPARE(cell.type, QStringLiteral("string"));
            QCOMPARE(cell.text, e.value.toString());
        }
    }
}

// The .xlsx filter writes a workbook of that format under that extension, with the cells the
// .xls one holds.
void SpreadsheetExportTest::theChosenFilterDecidesTheFormat()
{
    openQuotation();
    exportTo(m_dir->filePath(QStringLiteral("precos.txt")));
    // The typed name and the filter disagree here: the name ends in .xls, the filter says .xlsx.
    // The filter must win, and the precos.xls of the first export must stay as it was.
    m_f->messages.queueSaveFileName(m_dir->filePath(QStringLiteral("precos.xls")),
                                    QStringLiteral("Pasta de trabalho do Excel (*.xlsx)"));
    QTest::mouseClick(m_f->window->spbExportar, Qt::LeftButton);

    QCOMPARE(m_f->messages.texts(),
             (QStringList{QStringLiteral("Planilha salva com sucesso!"), QStringLiteral("Planilha salva com sucesso!")}));
    const QString xls = m_dir->filePath(QStringLiteral("precos.xls"));
    const QString xlsx = m_dir->filePath(QStringLiteral("precos.xlsx"));
    QFile file(xlsx);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The kind is judged by the file's bytes, not its name: an .xlsx workbook is a zip container.
    QCOMPARE(cotacao::sheet::spreadsheetKindOf(file.readAll()), cotacao::sheet::SpreadsheetKind::Zip);
    QFile other(xls);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(cotacao::sheet::spreadsheetKindOf(other.readAll()), cotacao::sheet::SpreadsheetKind::Xls);
    const cotacao::sheet::Workbook fromXls = cotacao::sheet::readSpreadsheetFile(xls);
    const cotacao::sheet::Workbook fromXlsx = cotacao::sheet::readSpreadsheetFile(xlsx);
    const QString dump = cotacao::sheet::dumpSheet(fromXls.firstSheet());
    // Makes sure there is something to compare, since two empty dumps would be equal too.
    QVERIFY(dump.count(u'\n') > 7 * 8);
    QCOMPARE(cotacao::sheet::dumpSheet(fromXlsx.firstSheet()), dump);
}

// The write fails: the default error display shows it and no success is claimed.
void SpreadsheetExportTest::unwritableFileGoesToTheDefaultErrorDisplay()
{
    openQuotation();
    // The folder nao-existe is not in the new temporary folder, so the file cannot be created.
    exportTo(m_dir->filePath(QStringLiteral("nao-existe/precos.xls")));
    QCOMPARE(m_f->messages.shown().size(), 1);
    const auto &shown = m_f->messages.shown()[0];
    QCOMPARE(shown.type, MessageType::Error);
    // The application's title as caption is what marks the default error display.
    QCOMPARE(shown.caption, cotacao::app::applicationTitle());
    QVERIFY(!shown.text.isEmpty());
    QVERIFY(!m_f->messages.texts().contains(QStringLiteral("Planilha salva com sucesso!")));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

void SpreadsheetExportTest::nothingHappens_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("emptyQuotation");
    // emptyQuotation counts only when open is true, so three rows cover the cases.
    QTest::newRow("no quotation open") << false << false;
    QTest::newRow("a quotation without items") << true << true;
    QTest::newRow("the dialog cancelled") << true << false;
}

void SpreadsheetExportTest::nothingHappens()
{
    QFETCH(bool, open);
    QFETCH(bool, emptyQuotation);
    if (open) {
        openQuotation();
        if (emptyQuotation)
            m_f->window->cdsCotacao.emptyDataSet();
    }
    QTest::mouseClick(m_f->window->spbExportar, Qt::LeftButton); // nothing queued: a dialog would be cancelled
    QVERIFY(m_f->messages.shown().isEmpty());
    // Only an open quotation with items gets as far as the dialog; the other two rows must stop
    // before asking for a name.
    QCOMPARE(m_f->messages.fileRequests().size(), open && !emptyQuotation ? 1 : 0);
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

// Generates main(). The .moc file included below it is needed because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_MAIN(SpreadsheetExportTest)
#include "test_spreadsheet_export.moc"
