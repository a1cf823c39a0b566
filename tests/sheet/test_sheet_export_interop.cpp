// Our exported price spreadsheet as independent readers see it: python3-xlrd and LibreOffice.
#include "SheetTestTools.h"

#include "sheet/CompoundFile.h"
#include "sheet/PriceSheet.h"
#include "sheet/WorkbookReader.h"

#include "data/Error.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;

namespace {

// Rows chosen for values a writer could easily distort: the codes "0042" and "1234" must stay
// text, a null quantity must differ from 0, a remark of three spaces must survive, and tabs,
// quotes, line breaks and letters outside Latin-1 must come back unchanged. The initialisers are
// positional, so they depend on the field order of PriceRow.
QList<PriceRow> sampleItems()
{
    return {
        {QStringLiteral("ABC-001"), QStringLiteral("PARAFUSO SEXTAVADO AÇO"), QStringLiteral("GERDAU"), 12, 3.75,
         QStringLiteral("CNA-1"), QStringLiteral("ENTREGA EM 5 DIAS")},
        {QStringLiteral("0042"), QStringLiteral("Preço em € e ç"), QStringLiteral("Fábrica São João"), 1, 1999.9, QString(),
         QString()},
        {QStringLiteral("1234"), QString(), QString(), std::nullopt, std::nullopt, QString(), QStringLiteral("   ")},
        {QStringLiteral("x\ty\"z"), QStringLiteral("linha 1\nlinha 2"), QStringLiteral("Ω ≠ Ж"), -3, -0.5,
         QStringLiteral("€"), QString(200, u'É')},
        {QStringLiteral("ZERO"), QStringLiteral("preço zero"), QStringLiteral("F"), 0, 0.0, QStringLiteral("0"),
         QStringLiteral("grande")},
        {QStringLiteral("BIG"), QStringLiteral("valor alto"), QStringLiteral("F"), 2147483647, 123456789.125, {}, {}},
    };
}

// What each column holds for an item: empty (null), a text, or a number.
QList<QVariant> expectedCells(const PriceRow &item)
{
    // isEmpty() is true for a null string and for "", so both expect no cell at all; "   " is not
    // empty and expects a text cell.
    auto text = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    // The order here is the column order of the sheet. The two optionals are tested for presence,
    // not for value, so a quantity of 0 becomes the number 0.0 and not an empty cell. Quantities
    // widen to double because the comparisons below are made on doubles.
    return {text(item.codProFabr),
            text(item.descDescPro),
            text(item.desFabr),
            item.qtd ? QVariant(double(*item.qtd)) : QVariant(),
            item.preco ? QVariant(*item.preco) : QVariant(),
            text(item.cna),
            text(item.observacao)};
}

// The captions take index 0, so item i lands at index i + 1, which is row i + 2 in the one-based
// numbering of the readers.
QList<QList<QVariant>> expectedSheet(const QList<PriceRow> &items)
{
    QList<QList<QVariant>> rows;
    QList<QVariant> captions;
    for (const QString &c : priceSheetCaptions())
        captions.append(c);
    rows.append(captions);
    for (const PriceRow &item : items)
        rows.append(expectedCells(item));
    return rows;
}

// Compares xlrd's cells ([row, col, type, value, format]) with the expected sheet.
QString compareWithXlrd(const QJsonObject &dump, const QList<QList<QVariant>> &expected)
{
    // Indexed by position so that a cell can be looked up directly and a missing one noticed. The
    // keys are one-based, as in the dump, while the expected sheet counts from zero; hence the + 1
    // in the lookups.
    QHash<QPair<int, int>, QJsonArray> got;
    for (const QJsonValue &v : dump.value(QStringLiteral("cells")).toArray()) {
        const QJsonArray c = v.toArray();
        got.insert({c[0].toInt(), c[1].toInt()}, c);
    }
    // Counts the positions that should hold something. For sampleItems() it ends at 40: 7
    // captions, then 7, 5, 2, 7, 7 and 5 cells for the six items.
    int wanted = 0;
    for (int r = 0; r < expected.size(); ++r) {
        for (int c = 0; c < 7; ++c) {
            const QVariant &e = expected[r][c];
            const auto it = got.constFind({r + 1, c + 1});
            if (!e.isValid()) {
                if (it != got.constEnd())
                    return QStringLiteral("cell %1,%2 should be empty").arg(r + 1).arg(c + 1);
                continue;
            }
            ++wanted;
            if (it == got.constEnd())
                return QStringLiteral("cell %1,%2 missing").arg(r + 1).arg(c + 1);
            const QJsonArray cell = *it;
            // A valid expected value is either a QString or a double, so whatever is not text is
            // compared as a number.
            const bool isText = e.typeId() == QMetaType::QString;
            if (cell[2].toString() != (isText ? u"text" : u"number"))
                return QStringLiteral("cell %1,%2 has type %3").arg(r + 1).arg(c + 1).arg(cell[2].toString());
            // Numbers are compared without tolerance: the file must give back the same double, not
            // a rounded one.
            if (isText ? cell[3].toString() != e.toString() : cell[3].toDouble() != e.toDouble())
                return QStringLiteral("cell %1,%2 holds %3").arg(r + 1).arg(c + 1).arg(cell[3].toVariant().toString());
            // ColumnPreco counts from 1 and c from 0. Row 0 is left out because its price cell is
            // the caption, a text.
            if (r > 0 && c == ColumnPreco - 1 && cell[4].toString() != u"0.00")
                return QStringLiteral("price cell %1 has format %2").arg(r + 1).arg(cell[4].toString());
        }
    }
    // The loop looks only at the expected rows and seven columns. A surplus cell to the right or
    // below shows up here, as a difference between the two totals.
    return got.size() == wanted ? QString() : QStringLiteral("%1 cells instead of %2").arg(got.size()).arg(wanted);
}

// Values derive from the index alone, so a second call yields the same rows. Codes and
// descriptions are unique ("COD000042" for 42), while manufacturers and CNA texts repeat. Prices
// are multiples of 1.25, which a double holds exactly, and each third item, starting with 0, has
// no remark.
QList<PriceRow> manyItems(int count)
{
    QList<PriceRow> items;
    for (int i = 0; i < count; ++i) {
        items.append({QStringLiteral("COD%1").arg(i, 6, 10, QLatin1Char('0')),
                      QStringLiteral("PRODUTO NÚMERO %1 COM DESCRIÇÃO LONGA").arg(i),
                      QStringLiteral("FABRICANTE %1").arg(i % 97), i % 50 + 1, (i % 1000) * 1.25,
                      QStringLiteral("CNA%1").arg(i % 7), i % 3 ? QStringLiteral("observação € %1").arg(i) : QString()});
    }
    return items;
}

// Walks the record headers of the workbook stream, two bytes of id and two of length, and counts
// the CONTINUE records (0x003C) directly following the shared string table (0x00FC). Returns 0
// when there is no such table.
int continueRecordsAfterSst(const QByteArray &file)
{
    const QByteArray stream = readCompoundStream(file, {QStringLiteral("Workbook")});
    int continues = 0;
    bool inSst = false;
    // A header needs four bytes; the condition stops the walk before a partial one is read at the
    // end.
    for (qsizetype pos = 0; pos + 4 <= stream.size();) {
        const quint16 id = qFromLittleEndian<quint16>(stream.constData() + pos);
        const quint16 len = qFromLittleEndian<quint16>(stream.constData() + pos + 2);
        // CONTINUE records also extend other record types, so they count only once the table was
        // seen, and the first different record ends the search.
        if (id == 0x00FC)
            inSst = true;
        else if (id == 0x003C && inSst)
            ++continues;
        else if (inSst)
            break;
        // The length excludes the header. Adding 4 also guarantees progress on records without
        // data.
        pos += 4 + len;
    }
    return continues;
}

} // namespace

class TestSheetExportInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportReadByXlrd();
    void exportReadByLibreOffice();
    void largeExportAcrossContinueRecords();
    void fullSheetUsesDifatAndRowLimitHolds();
    void miniStreamFileReadByXlrd();
    void unwritableFileGivesError_data();
    void unwritableFileGivesError();

private:
    // Shared by the tests, which therefore use different file names. The directory is deleted
    // together with the test object.
    QTemporaryDir m_dir;
};

void TestSheetExportInterop::initTestCase()
{
    // Qt Test runs this before the test functions and skips them if it fails, so they can build
    // paths in m_dir without checking it again.
    QVERIFY(m_dir.isValid());
}

void TestSheetExportInterop::exportReadByXlrd()
{
    const QString path = m_dir.filePath(QStringLiteral("precos.xls"));
    writePriceSheetFile(path, sampleItems());
    QString error;
    const QJsonObject dump = xlrdDump(path, &error);
    // Checked before the dump is used, so a failure of the external reader is reported as such and
    // not as missing cells.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(dump.value(QStringLiteral("sheets")).toArray().size(), 1);
    const QString diff = compareWithXlrd(dump, expectedSheet(sampleItems()));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestSheetExportInterop::exportReadByLibreOffice()
{
    const QString path = m_dir.filePath(QStringLiteral("lo.xls"));
    writePriceSheetFile(path, sampleItems());
    QString error;
    const QList<QList<OdsCell>> cells = libreOfficeCells(path, m_dir.path(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<QList<QVariant>> expected = expectedSheet(sampleItems());
    // Must precede the loop, which indexes cells[r] directly; it also rules out surplus rows.
    QCOMPARE(cells.size(), expected.size());
    for (int r = 0; r < expected.size(); ++r) {
        for (int c = 0; c < 7; ++c) {
            const QVariant &e = expected[r][c];
            // value(c) gives a default OdsCell when the row is shorter than seven columns, so a
            // left-out trailing cell counts as empty.
            const OdsCell got = cells[r].value(c);
            const QString where = QStringLiteral("cell %1,%2: %3 %4").arg(r + 1).arg(c + 1).arg(got.type, got.value);
            if (!e.isValid())
                QVERIFY2(got.type.isEmpty(), qPrintable(where));
            else if (e.typeId() == QMetaType::QString)
                QVERIFY2(got.type == u"string" && got.value == e.toString(), qPrintable(where));
            else
                QVERIFY2(got.type == u"float" && got.value.toDouble() == e.toDouble(), qPrintable(where));
        }
    }
    // The price shows with two decimals, as in the item grid.
    const QList<QStringList> csv = libreOfficeCsv(path, m_dir.path(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(csv.value(0), priceSheetCaptions());
    QCOMPARE(csv.value(1).value(ColumnPreco - 1), QStringLiteral("3.75"));
    // 1999.9 tells the cell format from the raw value: without two fixed decimals it would show as
    // 1999.9.
    QCOMPARE(csv.value(2).value(ColumnPreco - 1), QStringLiteral("1999.90"));
    QCOMPARE(csv.value(2).value(ColumnFabricante - 1), QStringLiteral("Fábrica São João"));
}

void TestSheetExportInterop::largeExportAcrossContinueRecords()
{
    const QList<PriceRow> items = manyItems(10000);
    const QString path = m_dir.filePath(QStringLiteral("dez-mil.xls"));
    writePriceSheetFile(path, items);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Guards the purpose of the test: with 20,000 distinct codes and descriptions the text table
    // cannot fit one BIFF8 record, which holds at most 8,224 bytes of data.
    QVERIFY(continueRecordsAfterSst(f.readAll()) > 10);

    QString error;
    const QJsonObject dump = xlrdDump(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString diff = compareWithXlrd(dump, expectedSheet(items));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    const QList<QStringList> csv = libreOfficeCsv(path, m_dir.path(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // 10,000 items and the caption row.
    QCOMPARE(csv.size(), 10001);
    // Both ends and the middle. Items 0 and 9999 are divisible by 3 and have no remark; 1, 4999
    // and 9998 have one, so both cases are compared.
    for (int i : {0, 1, 4999, 9998, 9999}) {
        const QStringList &row = csv[i + 1];
        QCOMPARE(row.value(0), items[i].codProFabr);
        QCOMPARE(row.value(1), items[i].descDescPro);
        QCOMPARE(row.value(3), QString::number(*items[i].qtd));
        QCOMPARE(row.value(6), items[i].observacao);
    }
}

void TestSheetExportInterop::fullSheetUsesDifatAndRowLimitHolds()
{
    // 65,535 items fill the format's 65,536 rows; unique long remarks push the file past the
    // 109 FAT sectors the header can list.
    QList<PriceRow> items = manyItems(65535);
    // The leading index makes the remarks differ; otherwise just 26 texts would exist and a shared
    // table could store them once. At 190 characters or more each, they exceed 12 million bytes,
    // while 109 FAT sectors of 128 entries cover 109 * 128 * 512 = 7,143,424 bytes.
    for (int i = 0; i < items.size(); ++i)
        items[i].observacao = QStringLiteral("%1 ").arg(i) + QString(190, QChar(u'a' + i % 26));
    const QString path = m_dir.filePath(QStringLiteral("cheia.xls"));
    writePriceSheetFile(path, items);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    QVERIFY(qFromLittleEndian<quint32>(file.constData() + 72) > 0); // DIFAT sectors in use

    QString error;
    const QJsonObject dump = xlrdDump(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString diff = compareWithXlrd(dump, expectedSheet(items));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // One more item makes 65,536, and the caption row brings the total to 65,537, one beyond the
    // limit the message must name.
    items.append(items.first());
    try {
        writePriceSheet(items);
        QFAIL("65,537 rows written");
    } catch (const cotacao::Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("65536")), qPrintable(e.message()));
    }
}

void TestSheetExportInterop::miniStreamFileReadByXlrd()
{
    // A small workbook stream stored in the mini stream, as the format requires below 4096 bytes.
    CraftedBook book;
    // Sixteen XF records of 4 + 2 + 14 = 20 bytes: a BIFF8 workbook begins with fifteen style
    // formats and then the first cell format, index 15.
    for (int i = 0; i < 16; ++i)
        book.globals += record(0x00E0, QByteArray(4, '\0') + le16(i < 15 ? 0xFFF5 : 0x0001) + QByteArray(14, '\0'));
    // cellHead() takes zero-based positions, so the number written at (1, 1) is read back below as
    // (2, 2). The text sits in the LABEL record itself, without a shared string table.
    book.sheetRecords = {record(0x0204, cellHead(0, 0) + unicodeString16(QStringLiteral("mini €"), true)),
                         record(0x0203, cellHead(1, 1) + le64(-2.5))};
    // Keeps the test meaningful: from 4096 bytes on, the stream would go to regular sectors.
    QVERIFY(craftedStream(book).size() < 4096);
    const QString path = m_dir.filePath(QStringLiteral("mini.xls"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(craftedFile(book));
    // Flushes the buffered bytes; xlrd opens the file by its path right afterwards.
    f.close();
    QString error;
    const QJsonObject dump = xlrdDump(path, &error, false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray cells = dump.value(QStringLiteral("cells")).toArray();
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[0].toArray()[3].toString(), QStringLiteral("mini €"));
    QCOMPARE(cells[1].toArray()[3].toDouble(), -2.5);
    const Workbook ours = readWorkbookFile(path);
    // Our own reader must agree on the same file.
    QCOMPARE(ours.firstSheet().value(2, 2).number, -2.5);
}

void TestSheetExportInterop::unwritableFileGivesError_data()
{
    QTest::addColumn<QString>("path");
    // Two ways opening for writing fails: a parent folder that does not exist, and a path that is
    // itself a folder.
    QTest::newRow("missing folder") << m_dir.filePath(QStringLiteral("nao-existe/precos.xls"));
    QTest::newRow("a folder") << m_dir.path();
}

void TestSheetExportInterop::unwritableFileGivesError()
{
    QFETCH(QString, path);
    try {
        writePriceSheetFile(path, sampleItems());
        QFAIL("written");
    } catch (const cotacao::Error &e) {
        // Only the beginning is compared, so the message may go on with a reason. The quoted path
        // must be the one passed in.
        QVERIFY2(e.message().startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\"").arg(path)),
                 qPrintable(e.message()));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSheetExportInterop)
#include "test_sheet_export_interop.moc"
