// The cotacao-sheet support tool, run as a program.
#include "SheetTestTools.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace sheettest;
using namespace Qt::StringLiterals;

namespace {

// When COTACAO_BIN_DIR is unset the variable reads as empty and the path becomes "/cotacao-sheet";
// initTestCase() then stops the run and prints that path.
QString tool()
{
    return qEnvironmentVariable("COTACAO_BIN_DIR") + QStringLiteral("/cotacao-sheet");
}

// A short write counts as failure, as does a failed open. The local QFile closes on return, so a
// tool started afterwards reads the complete file. An existing file is replaced, which lets two
// tests reuse the name itens.csv.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Builds an .xls with text, number, bool, error, formula and blank cells for dumpKnownWorkbook();
// failures_data() cuts the same bytes short to get a damaged one. Positions passed to cellHead()
// count from 0 while the dump counts from 1, so cellHead(0, 2) comes out as row 1, column 3.
QByteArray knownWorkbook()
{
    CraftedBook book;
    // The number 164 links this format text to the XF below that names it.
    book.globals = record(0x041E, le16(164) + unicodeString16(QStringLiteral("dd/mm/yyyy"), false));
    // XFs are known by their order. These sixteen plain ones take indexes 0 to 15, so the next two
    // become 16 and 17, the numbers that the cells below pass to cellHead(). Adding or removing
    // one here would shift both.
    for (quint16 i = 0; i < 16; ++i)
        book.globals += record(0x00E0, le16(0) + le16(0) + QByteArray(16, '\0'));
    book.globals += record(0x00E0, le16(0) + le16(164) + QByteArray(16, '\0')); // XF 16: a date
    book.globals += record(0x00E0, le16(0) + le16(4) + QByteArray(16, '\0'));   // XF 17: #,##0.00
    // The two 0xFF bytes at the end of the eight-byte result field mark a result that is not a
    // number. The text itself comes in the record right after the formula, so those two records
    // must stay together.
    QByteArray formulaText(8, '\0');
    formulaText[6] = formulaText[7] = char(0xFF);
    // The bool and the error share one record type and differ in the second byte: 00 00 reads as
    // FALSE and 07 01 as #DIV/0!. The length 2 is given because a plain literal would end at its
    // first NUL. The last record is a blank cell, which must leave no line in the dump.
    book.sheetRecords = {
        record(0x0204, cellHead(0, 0) + unicodeString16(QStringLiteral("a\tb\nc\\d"), false)),
        record(0x0203, cellHead(0, 2) + le64(0.1)),
        record(0x0203, cellHead(1, 0, 17) + le64(1234567.125)),
        record(0x0203, cellHead(1, 1) + le64(1e20)),
        record(0x0205, cellHead(1, 3) + QByteArray("\x00\x00", 2)),
        record(0x0205, cellHead(2, 0) + QByteArray("\x07\x01", 2)),
        record(0x0203, cellHead(2, 1, 16) + le64(45292)),
        record(0x0006, cellHead(3, 255) + formulaText + QByteArray(8, '\0')),
        record(0x0207, unicodeString16(QStringLiteral("Preço €"), true)),
        record(0x0201, cellHead(4, 0)),
    };
    return craftedFile(book);
}

} // namespace

// Each test starts the tool as a separate process and judges it by exit code, standard output and
// standard error. The write tests feed the file they produced back to dump, so they depend on both
// commands working.
class TestSheetTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dumpKnownWorkbook();
    void writeThenDump();
    void writeCsvThenDump();
    void writeXlsxDumpsAsTheXls();
    void failures_data();
    void failures();

private:
    // Shared by all the tests and deleted with its contents when the test object goes, so file
    // names must differ wherever one test must not replace another's file.
    QTemporaryDir m_dir;
};

// Qt Test runs this first and skips the other tests if it fails, so a tool that was not built
// gives one clear failure instead of many.
void TestSheetTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(tool()).isExecutable(), qPrintable(tool()));
}

void TestSheetTool::dumpKnownWorkbook()
{
    const QString path = m_dir.filePath(QStringLiteral("conhecida.xls"));
    QVERIFY(writeFile(path, knownWorkbook()));
    const ProcessResult r = runProcess(tool(), {QStringLiteral("dump"), path});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The fields are row, column, type, raw value and displayed text. A tab, line break or
    // backslash inside a text is escaped, so a real tab can only be a separator. Number formats
    // change the last field alone: 1234567.125 shows as 1,234,567.13 and 45292, through XF 16, as
    // 01/01/2024.
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("1\t1\ttext\ta\\tb\\nc\\\\d\ta\\tb\\nc\\\\d\n"
                                                      "1\t3\tnumber\t0.1\t0.1\n"
                                                      "2\t1\tnumber\t1234567.125\t1,234,567.13\n"
                                                      "2\t2\tnumber\t1e+20\t1E+20\n"
                                                      "2\t4\tbool\tfalse\tFALSE\n"
                                                      "3\t1\terror\t#DIV/0!\t#DIV/0!\n"
                                                      "3\t2\tnumber\t45292\t01/01/2024\n"
                                                      "4\t256\ttext\tPreço €\tPreço €\n"));
    QVERIFY(r.err.isEmpty());
}

void TestSheetTool::writeThenDump()
{
    const QString csv = m_dir.filePath(QStringLiteral("itens.csv"));
    const QString xls = m_dir.filePath(QStringLiteral("saida.xls"));
    // The quoted comma and line break must stay inside their fields, and the second item leaves
    // most fields empty.
    QVERIFY(writeFile(csv, "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n"
                           "1234,\"Parafuso, aço\",Fábrica,10,12.5,,\"duas\nlinhas\"\n"
                           "X-1,,,,,C9,\n"));
    ProcessResult r = runProcess(tool(), {QStringLiteral("write"), csv, xls});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    r = runProcess(tool(), {QStringLiteral("dump"), xls});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // The code 1234 stays text although it looks like a number, while quantity and price become
    // numbers, the price with two decimals. Empty fields give no line, so the X-1 item shows
    // columns 1 and 6 and nothing else.
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("1\t1\ttext\tCodigo\tCodigo\n1\t2\ttext\tProduto\tProduto\n"
                            "1\t3\ttext\tFabricante\tFabricante\n1\t4\ttext\tQtd\tQtd\n1\t5\ttext\tPreco\tPreco\n"
                            "1\t6\ttext\tCNA\tCNA\n1\t7\ttext\tObservação\tObservação\n"
                            "2\t1\ttext\t1234\t1234\n2\t2\ttext\tParafuso, aço\tParafuso, aço\n"
                            "2\t3\ttext\tFábrica\tFábrica\n2\t4\tnumber\t10\t10\n2\t5\tnumber\t12.5\t12.50\n"
                            "2\t7\ttext\tduas\\nlinhas\tduas\\nlinhas\n"
                            "3\t1\ttext\tX-1\tX-1\n3\t6\ttext\tC9\tC9\n"));
}

// The semicolon CSV, named by its extension, dumps as text cells in the same lines.
void TestSheetTool::writeCsvThenDump()
{
    const QString items = m_dir.filePath(QStringLiteral("itens.csv"));
    // The capitals check that the extension is matched without regard to case.
    const QString csv = m_dir.filePath(QStringLiteral("saida.CSV"));
    // The product now holds a semicolon, the separator of the output, so it survives only if the
    // writer quotes it.
    QVERIFY(writeFile(items, "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n"
                             "1234,\"Parafuso; aço\",Fábrica,10,1234.5,,\"duas\nlinhas\"\n"));
    ProcessResult r = runProcess(tool(), {QStringLiteral("write"), items, csv});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    QFile written(csv);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The literal is split after the byte order mark because the C of Codigo is a hexadecimal
    // digit and would be read as part of the \xBF escape.
    QVERIFY(written.readAll().startsWith("\xEF\xBB\xBF"
                                         "Codigo;Produto;"));
    r = runProcess(tool(), {QStringLiteral("dump"), csv});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
    // CSV carries no cell types, so quantity and price come back as text, and the price 1234.5 has
    // a decimal comma.
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("1\t1\ttext\tCodigo\tCodigo\n1\t2\ttext\tProduto\tProduto\n"
                            "1\t3\ttext\tFabricante\tFabricante\n1\t4\ttext\tQtd\tQtd\n1\t5\ttext\tPreco\tPreco\n"
                            "1\t6\ttext\tCNA\tCNA\n1\t7\ttext\tObservação\tObservação\n"
                            "2\t1\ttext\t1234\t1234\n2\t2\ttext\tParafuso; aço\tParafuso; aço\n"
                            "2\t3\ttext\tFábrica\tFábrica\n2\t4\ttext\t10\t10\n2\t5\ttext\t1234,5\t1234,5\n"
                            "2\t7\ttext\tduas\\nlinhas\tduas\\nlinhas\n"));
}

// The output's extension picks the format; the .xlsx holds what the .xls does.
void TestSheetTool::writeXlsxDumpsAsTheXls()
{
    const QString items = m_dir.filePath(QStringLiteral("itens-x.csv"));
    QVERIFY(writeFile(items, "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n"
                             "1234,\"Parafuso, aço\",Fábrica,10,12.5,,€\n"));
    QStringList dumps;
    for (const QString &name : {QStringLiteral("saida-x.xls"), QStringLiteral("saida-x.xlsx")}) {
        const QString out = m_dir.filePath(name);
        ProcessResult r = runProcess(tool(), {QStringLiteral("write"), items, out});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Both sides are bools: the zip signature must be there for the .xlsx and must be absent
        // for the .xls.
        QCOMPARE(written.read(4) == QByteArray("PK\x03\x04"), name.endsWith(QStringLiteral(".xlsx")));
        r = runProcess(tool(), {QStringLiteral("dump"), out});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        dumps << QString::fromUtf8(r.out);
    }
    // Without this, two dumps that were wrong in the same way would still compare equal.
    QVERIFY(dumps[0].contains(QStringLiteral("2\t5\tnumber\t12.5\t12.50\n")));
    QCOMPARE(dumps[1], dumps[0]);
}

// Writes the input files as well as the rows. Exit code 1 stands for a file that could not be
// processed, 2 for a wrong command line, which prints the usage.
void TestSheetTool::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString text = m_dir.filePath(QStringLiteral("texto.xls"));
    QVERIFY(writeFile(text, "isto não é uma planilha"));
    const QString binary = m_dir.filePath(QStringLiteral("binario.xls"));
    // The length is explicit to keep the final NUL, and the literal is split because E would
    // extend the \x7F escape.
    QVERIFY(writeFile(binary, QByteArray("\x7F"
                                         "ELF\x02\x01\x01\x00",
                                         8)));
    const QString cut = m_dir.filePath(QStringLiteral("cortada.xls"));
    // The first 1500 bytes are still recognised as a workbook, so the error is about damage and
    // not about an unknown format.
    QVERIFY(writeFile(cut, knownWorkbook().left(1500)));
    const QString badCsv = m_dir.filePath(QStringLiteral("ruim.csv"));
    QVERIFY(writeFile(badCsv, "CODPROFABR,PRECO\n"));
    const QString goodCsv = m_dir.filePath(QStringLiteral("bom.csv"));
    // A valid header without items, so the failure can come only from the output path, whose
    // directory does not exist.
    QVERIFY(writeFile(goodCsv, "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n"));

    // Text is read as CSV, whatever the name.
    QTest::newRow("text without the header")
        << QStringList{QStringLiteral("dump"), text} << 1 << QStringLiteral("O arquivo CSV não tem o cabeçalho esperado");
    QTest::newRow("not a spreadsheet") << QStringList{QStringLiteral("dump"), binary} << 1
                                       << QStringLiteral("Formato de planilha não reconhecido.");
    QTest::newRow("truncated") << QStringList{QStringLiteral("dump"), cut} << 1 << QStringLiteral("danificada");
    QTest::newRow("missing file") << QStringList{u"dump"_s, m_dir.filePath(u"nada.xls"_s)} << 1
                                  << u"Não foi possível abrir"_s;
    QTest::newRow("bad csv") << QStringList{u"write"_s, badCsv, m_dir.filePath(u"x.xls"_s)} << 1 << u"falta a coluna"_s;
    QTest::newRow("unwritable output") << QStringList{QStringLiteral("write"), goodCsv,
                                                      m_dir.filePath(QStringLiteral("nao/x.xls"))}
                                       << 1 << "Não foi possível gravar";
    QTest::newRow("no arguments") << QStringList{} << 2 << "Uso:";
    QTest::newRow("unknown command") << QStringList{QStringLiteral("show"), text} << 2 << QStringLiteral("Uso:");
}

void TestSheetTool::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const ProcessResult r = runProcess(tool(), args);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // A failed run must print nothing on standard output, so a caller cannot mistake part of a
    // dump for a result.
    QVERIFY(r.out.isEmpty());
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestSheetTool)
#include "test_sheet_tool.moc"
