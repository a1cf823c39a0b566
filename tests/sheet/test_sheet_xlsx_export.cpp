// Our .xlsx price sheet read back by independent readers (openpyxl, LibreOffice) and by our
// own: the same layout, types, values and accents as the .xls one, the locked columns and the
// price validation.
#include "SheetTestTools.h"

#include "sheet/PriceSheet.h"
#include "sheet/SheetDump.h"
#include "sheet/SpreadsheetReader.h"
#include "sheet/WorkbookReader.h"
#include "sheet/XlsxPriceWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;
using namespace Qt::StringLiterals;

namespace {

// The gaps are deliberate: the second item has no price, CNA or note, the third no maker or
// quantity, the fourth no CNA. The expected cells and the validation range in openpyxlReadsIt()
// follow this list, as does the row count in the LibreOffice test.
QList<PriceRow> sampleItems()
{
    return {
        {u"AB-100"_s, u"Filtro de óleo"_s, u"Bosch"_s, 10, 15.75, u"CNA-1"_s, u"Entrega em 3 dias"_s},
        {u"1234"_s, u"Vela ação €"_s, u"NGK"_s, 20, std::nullopt, {}, {}},
        {u"Cd-300"_s, u"Disco"_s, {}, std::nullopt, 0.1, u"CNA-3"_s, u"Observação"_s},
        // Texts are written inline in the sheet: its markup characters and the blanks at their ends
        // must come back as they were.
        {u" AB&<200> "_s, u"Tampa \"grande\" & 'pequena'"_s, u"Fábrica <Sul>"_s, 5, 2.5, {}, u" a revisar"_s},
    };
}

// Runs the Python helper and parses the JSON it prints. *error is set on failure and left alone on
// success, so the caller must pass an empty string. Output that is not a JSON object gives an
// empty object without an error, which the caller's comparisons then catch.
QJsonObject openpyxlDump(const QString &path, QString *error)
{
    const ProcessResult r = runProcess(u"/usr/bin/python3"_s, {testFile(u"openpyxl_dump.py"_s), path});
    if (!r.finished || r.exitCode != 0) {
        *error = u"openpyxl failed: "_s + r.describe();
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

} // namespace

// The .xlsx is written once, and each test reads that same file with a different reader. The last
// two compare it with an .xls made from the same items, so a change to one writer's layout must be
// made in the other too.
class TestSheetXlsxExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void openpyxlReadsIt();
    void ourReaderReadsWhatTheXlsHolds();
    void libreOfficeReadsWhatTheXlsHolds();

private:
    QTemporaryDir m_dir;
    // Set by initTestCase() and not changed afterwards.
    QString m_xlsx;
};

void TestSheetXlsxExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_xlsx = m_dir.filePath(u"precos.xlsx"_s);
    writePriceSheetXlsxFile(m_xlsx, sampleItems());
}

void TestSheetXlsxExport::openpyxlReadsIt()
{
    QString error;
    const QJsonObject dump = openpyxlDump(m_xlsx, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(dump.value(u"sheet"_s).toString(), u"Planilha1"_s);
    QVERIFY(dump.value(u"protected"_s).toBool());
    QStringList cells;
    for (const QJsonValue &v : dump.value(u"cells"_s).toArray()) {
        const QJsonArray c = v.toArray();
        // An empty cell has no value and turns into an empty string, which is why its expected
        // line has two blanks in a row.
        const QString value = c[3].isDouble() ? QString::number(c[3].toDouble()) : c[3].toVariant().toString();
        // The texts go in through one arg() call after the numbers, so a percent sign in a cell
        // would not be taken for a placeholder. The sixth value says whether the cell is locked;
        // an unlocked one gets the word "editável".
        cells << u"%1,%2 %3 %4 [%5]%6"_s.arg(c[0].toInt())
                     .arg(c[1].toInt())
                     .arg(c[2].toString(), value, c[4].toString(), c[5].toBool() ? QString() : u" editável"_s);
    }
    // A missing price or note is still written as an unlocked empty cell, so that it can be filled
    // in under sheet protection: see 3,5 and 3,7. A missing maker, quantity or CNA gets no cell,
    // so 3,6 and 4,4 are absent.
    const QStringList expected{
        u"1,1 text Codigo [General]"_s,
        u"1,2 text Produto [General]"_s,
        u"1,3 text Fabricante [General]"_s,
        u"1,4 text Qtd [General]"_s,
        u"1,5 text Preco [General]"_s,
        u"1,6 text CNA [General]"_s,
        u"1,7 text Observação [General]"_s,
        u"2,1 text AB-100 [General]"_s,
        u"2,2 text Filtro de óleo [General]"_s,
        u"2,3 text Bosch [General]"_s,
        u"2,4 number 10 [General]"_s,
        u"2,5 number 15.75 [0.00] editável"_s,
        u"2,6 text CNA-1 [General]"_s,
        u"2,7 text Entrega em 3 dias [General] editável"_s,
        u"3,1 text 1234 [General]"_s,
        u"3,2 text Vela ação € [General]"_s,
        u"3,3 text NGK [General]"_s,
        u"3,4 number 20 [General]"_s,
        u"3,5 empty  [General] editável"_s,
        u"3,7 empty  [General] editável"_s,
        u"4,1 text Cd-300 [General]"_s,
        u"4,2 text Disco [General]"_s,
        u"4,5 number 0.1 [0.00] editável"_s,
        u"4,6 text CNA-3 [General]"_s,
        u"4,7 text Observação [General] editável"_s,
        u"5,1 text  AB&<200>  [General]"_s,
        u"5,2 text Tampa \"grande\" & 'pequena' [General]"_s,
        u"5,3 text Fábrica <Sul> [General]"_s,
        u"5,4 number 5 [General]"_s,
        u"5,5 number 2.5 [0.00] editável"_s,
        u"5,7 text  a revisar [General] editável"_s,
    };
    QCOMPARE(cells, expected);
    const QJsonArray validations = dump.value(u"validations"_s).toArray();
    QCOMPARE(validations.size(), 1);
    // Four items below the header occupy rows 2 to 5 of the price column, hence E2:E5.
    QCOMPARE(validations[0].toArray(), (QJsonArray{u"E2:E5"_s, u"decimal"_s, u"greaterThanOrEqual"_s, u"0"_s}));
}

void TestSheetXlsxExport::ourReaderReadsWhatTheXlsHolds()
{
    const Workbook fromXlsx = readSpreadsheetFile(m_xlsx);
    const Workbook fromXls = readWorkbook(writePriceSheet(sampleItems()));
    // The dump lines do not carry the sheet's name, so it is compared separately.
    QCOMPARE(fromXlsx.firstSheet().name(), fromXls.firstSheet().name());
    QCOMPARE(dumpSheet(fromXlsx.firstSheet()), dumpSheet(fromXls.firstSheet()));
}

void TestSheetXlsxExport::libreOfficeReadsWhatTheXlsHolds()
{
    const QString xls = m_dir.filePath(u"precos.xls"_s);
    writePriceSheetFile(xls, sampleItems());
    QString error;
    // Both inputs are named "precos", so each conversion gets its own directory to keep the
    // results apart.
    const QList<QList<OdsCell>> fromXlsx = libreOfficeCells(m_xlsx, m_dir.filePath(u"lo-xlsx"_s), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<QList<OdsCell>> fromXls = libreOfficeCells(xls, m_dir.filePath(u"lo-xls"_s), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One header and four items. The fixed number keeps two empty results from passing as equal.
    QCOMPARE(fromXlsx.size(), 5);
    QCOMPARE(fromXlsx.size(), fromXls.size());
    for (int r = 0; r < fromXls.size(); ++r) {
        // Equal lengths are checked first because the loop indexes both rows by the .xls one's
        // columns.
        QCOMPARE(fromXlsx[r].size(), fromXls[r].size());
        for (int c = 0; c < fromXls[r].size(); ++c) {
            const QString where = u"row %1, column %2"_s.arg(r + 1).arg(c + 1);
            QVERIFY2(fromXlsx[r][c].type == fromXls[r][c].type, qPrintable(where));
            QVERIFY2(fromXlsx[r][c].value == fromXls[r][c].value, qPrintable(where));
            QVERIFY2(fromXlsx[r][c].text == fromXls[r][c].text, qPrintable(where));
        }
    }
}

QTEST_GUILESS_MAIN(TestSheetXlsxExport)
#include "test_sheet_xlsx_export.moc"
