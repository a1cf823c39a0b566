// The price spreadsheet layout, the export file name rule and the items CSV of the support tool.
#include "sheet/PriceCsv.h"
#include "sheet/PriceSheet.h"
#include "sheet/WorkbookReader.h"

#include "data/Error.h"

#include <QtTest>

using namespace cotacao::sheet;
using namespace Qt::StringLiterals;

// Lets a test data column carry the list in a QVariant. The macro specialises a Qt template, so it
// must stand outside any namespace.
Q_DECLARE_METATYPE(QList<cotacao::sheet::PriceRow>)

namespace {

// Prices are compared exactly, with no tolerance. An absent quantity differs from 0, while a null
// QString equals an empty one.
bool samePriceRow(const PriceRow &a, const PriceRow &b)
{
    return a.codProFabr == b.codProFabr && a.descDescPro == b.descDescPro && a.desFabr == b.desFabr && a.qtd == b.qtd
        && a.preco == b.preco && a.cna == b.cna && a.observacao == b.observacao;
}

// Empty text must come back as an empty cell, not as a text cell of length zero; a single blank is
// still text.
CellValue expectedText(const QString &s)
{
    return s.isEmpty() ? CellValue() : CellValue::fromText(s);
}

// Only an absent value gives an empty cell: a quantity of 0 is expected as the number 0.
template<typename T>
CellValue expectedNumber(const std::optional<T> &v)
{
    return v ? CellValue::fromNumber(double(*v)) : CellValue();
}

} // namespace

// QtTest runs each slot once per row of the _data slot of the same name, so a new case needs only
// a new row there.
class TestPriceSheet : public QObject
{
    Q_OBJECT

private slots:
    void layoutReadsBack();
    void xlsFileName_data();
    void xlsFileName();
    void itemsCsv_data();
    void itemsCsv();
    void badItemsCsv_data();
    void badItemsCsv();
};

void TestPriceSheet::layoutReadsBack()
{
    // The codes are out of order to show that nothing sorts them, and "1234" must stay text
    // although it looks like a number. The second item has only a code, and the third has a zero
    // quantity, a negative price and a blank note.
    const QList<PriceRow> items{
        {QStringLiteral("B-2"), QStringLiteral("Válvula"), QStringLiteral("Fab €"), 5, 10.456, QStringLiteral("C"),
         QStringLiteral("obs")},
        {QStringLiteral("A-1"), QString(), QString(), std::nullopt, std::nullopt, QString(), QString()},
        {QStringLiteral("1234"), QStringLiteral("d"), QStringLiteral("f"), 0, -1.0, QString(), QStringLiteral(" ")},
    };
    const Workbook book = readWorkbook(writePriceSheet(items));
    QCOMPARE(book.sheets().size(), size_t(1));
    const Sheet &sheet = book.firstSheet();
    // Sheet columns count from 1 and the caption list from 0.
    for (int c = 1; c <= 7; ++c)
        QCOMPARE(sheet.value(1, c), CellValue::fromText(priceSheetCaptions()[c - 1]));
    QCOMPARE(priceSheetCaptions(),
             QStringList({u"Codigo"_s, u"Produto"_s, u"Fabricante"_s, u"Qtd"_s, u"Preco"_s, u"CNA"_s, u"Observação"_s}));
    for (int i = 0; i < items.size(); ++i) {
        const PriceRow &item = items[i];
        const int r = i + 2; // in the order given, from row 2 on
        QCOMPARE(sheet.value(r, ColumnCodigo), expectedText(item.codProFabr));
        QCOMPARE(sheet.value(r, ColumnProduto), expectedText(item.descDescPro));
        QCOMPARE(sheet.value(r, ColumnFabricante), expectedText(item.desFabr));
        QCOMPARE(sheet.value(r, ColumnQtd), expectedNumber(item.qtd));
        QCOMPARE(sheet.value(r, ColumnPreco), expectedNumber(item.preco));
        QCOMPARE(sheet.value(r, ColumnCna), expectedText(item.cna));
        QCOMPARE(sheet.value(r, ColumnObservacao), expectedText(item.observacao));
    }
    // One caption row plus three items; the row with only a code does not reduce the count.
    QCOMPARE(sheet.rowCount(), 4);
    QCOMPARE(sheet.columnCount(), 7);
    // The cell still holds 10.456, as compared above; only the shown text is rounded to two
    // decimals.
    QCOMPARE(sheet.displayText(2, ColumnPreco), QStringLiteral("10.46"));
    QCOMPARE(sheet.displayText(4, ColumnPreco), QStringLiteral("-1.00"));
    QCOMPARE(sheet.displayText(4, ColumnObservacao), QStringLiteral(" "));
}

void TestPriceSheet::xlsFileName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("other extension") << "precos.txt"
                                     << "precos.xls";
    QTest::newRow("no extension") << "precos"
                                  << "precos.xls";
    QTest::newRow("already xls") << "/home/u/precos.xls"
                                 << "/home/u/precos.xls";
    QTest::newRow("upper case") << "precos.XLS"
                                << "precos.xls";
    // Only the part after the last dot is replaced, so "tar" stays.
    QTest::newRow("last extension only") << "precos.tar.gz"
                                         << "precos.tar.xls";
    // The dot belongs to the folder v1.2, so the name has no extension and one is appended.
    QTest::newRow("dot in a folder name") << "/tmp/v1.2/precos"
                                          << "/tmp/v1.2/precos.xls";
    QTest::newRow("trailing dot") << "precos."
                                  << "precos.xls";
    // A leading dot does not start an extension, so the whole name is kept.
    QTest::newRow("hidden name") << "/tmp/.precos"
                                 << "/tmp/.precos.xls";
}

void TestPriceSheet::xlsFileName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    // Qualified because the plain name would find this slot before the function under test.
    QCOMPARE(cotacao::sheet::xlsFileName(chosen), written);
}

void TestPriceSheet::itemsCsv_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QList<PriceRow>>("items");
    const QByteArray header = "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n";
    QTest::newRow("plain") << header + "A1,Porca,Fab,3,1.5,C1,ok\n"
                           << QList<PriceRow>{{u"A1"_s, u"Porca"_s, u"Fab"_s, 3, 1.5, u"C1"_s, u"ok"_s}};
    // Commas and line breaks inside quotes belong to the field, and a doubled quote stands for
    // one. Empty QTD and PRECO are absent values, not 0.
    QTest::newRow("quoted, commas, quotes, new lines")
        << header + "\"A,1\",\"diz \"\"oi\"\"\",\"l1\nl2\",,,,\"\"\n"
        << QList<PriceRow>{{u"A,1"_s, u"diz \"oi\""_s, u"l1\nl2"_s, std::nullopt, std::nullopt, u""_s, u""_s}};
    // The byte order mark must not stick to the first caption, nor the CR to the two blanks that
    // end the first record. The last record counts without a line end, and 1e3 reads as 1000.
    QTest::newRow("CRLF, BOM, no final newline")
        << "\xEF\xBB\xBF" + QByteArray(header).replace("\n", "\r\n") + "Ç€,x,y,-2,-0.25,,  \r\nB,,,,1e3,,"
        << QList<PriceRow>{{u"Ç€"_s, u"x"_s, u"y"_s, -2, -0.25, u""_s, u"  "_s},
                           {u"B"_s, u""_s, u""_s, std::nullopt, 1000.0, u""_s, u""_s}};
    // Columns are found by caption, not by position, and the empty line at the end gives no item.
    QTest::newRow("columns in another order")
        << QByteArray("PRECO,OBSERVACAO,CNA,QTD,DESFABR,DESCDESCPRO,CODPROFABR\n9.99,o,c,1,f,d,K\n\n")
        << QList<PriceRow>{{u"K"_s, u"d"_s, u"f"_s, 1, 9.99, u"c"_s, u"o"_s}};
    QTest::newRow("header only") << header << QList<PriceRow>{};
}

void TestPriceSheet::itemsCsv()
{
    QFETCH(QByteArray, csv);
    QFETCH(QList<PriceRow>, items);
    const QList<PriceRow> got = readPriceCsv(csv);
    // Checked first because a mismatch leaves the slot, which keeps got[i] below within range.
    QCOMPARE(got.size(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QVERIFY2(samePriceRow(got[i], items[i]), qPrintable(QStringLiteral("item %1: %2").arg(i).arg(got[i].codProFabr)));
}

void TestPriceSheet::badItemsCsv_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("message");
    const QByteArray header = "CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n";
    QTest::newRow("empty") << QByteArray() << "falta a linha de cabeçalho";
    QTest::newRow("missing column") << QByteArray("CODPROFABR,PRECO\nA,1\n") << "falta a coluna DESCDESCPRO";
    QTest::newRow("unknown column") << QByteArray(header).replace("CNA", "CAN") << "\"CAN\" desconhecida";
    QTest::newRow("fractional quantity") << header + "A,b,c,1.5,1,,\n"
                                         << "Linha 2: valor de QTD inválido";
    // This format takes point decimals only; the quotes keep the comma from splitting the field,
    // so the price itself is refused.
    QTest::newRow("comma decimals") << header + "A,b,c,1,\"1,5\",,\n"
                                    << "Linha 2: valor de PRECO inválido";
    // Qt's own number conversion accepts "nan", so this case needs a refusal of its own.
    QTest::newRow("not a number") << header + "A,b,c,1,nan,,\n"
                                  << "valor de PRECO inválido";
    QTest::newRow("field count") << header + "A,b,c\n"
                                 << "Linha 2: 3 campos";
    QTest::newRow("line of a later record") << header + "A,\"b\nb\",c,1,1,,\nB,b,c,x,1,,\n"
                                            << "Linha 4:";
    // The quote swallows the rest of the input, and the message names the line where it was
    // opened.
    QTest::newRow("open quote") << header + "\"A,b,c,1,1,,\n"
                                << "aspas abertas na linha 2";
}

void TestPriceSheet::badItemsCsv()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, message);
    try {
        readPriceCsv(csv);
        // Reached only when readPriceCsv throws nothing. Other exception types are not caught
        // below, so they fail the test too.
        QFAIL("accepted");
    } catch (const cotacao::Error &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

// Runs on QCoreApplication, so no display is needed. The moc file is included after it because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPriceSheet)
#include "test_price_sheet.moc"
