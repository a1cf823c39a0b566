// The "Conferir importação" preview in the import of the main window, over a quotation loaded
// from a real server: Cancelar sends nothing, Importar sends what was shown, the totals, the
// unchanged items hidden, and a sheet in another order imported by code.
#include "AnswerFixture.h"

#include "app/cotacao/ImportPreviewDialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using cotacao::app::ImportPlanModel;
using cotacao::app::ImportPreviewDialog;
using cotacao::app::MessageType;
using cotacao::testsupport::AnswerFixture;
using namespace Qt::StringLiterals;

namespace {

// An item as the test reads it from the open quotation.
struct Item
{
    // Plain copies of the values, so that a list read before the import can still be compared
    // after the dataset has changed.
    int codPro;
    QString code;
    double price;
};

// A row of the sheet: the code, the price as written (Portuguese decimals), the remark.
struct CsvRow
{
    // The price is text so that a test controls exactly what is written in the file, such as "-1"
    // without decimals.
    QString code;
    QString price;
    QString remark;
};

QString portuguesePrice(double price)
{
    // QString::number() ignores the default locale and writes a point, so the replacement gives
    // the comma in any setting: 12.5 becomes "12,50".
    return QString::number(price, 'f', 2).replace(u'.', u',');
}

// Shown texts of one column of the preview, row by row.
QStringList columnTexts(const ImportPlanModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, column)).toString();
    return texts;
}

} // namespace

class ImportPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelSendsNothing();
    void importarSendsWhatWasShown();
    void reorderedSheetMatchedByCode_data();
    void reorderedSheetMatchedByCode();
    void gridSortedByPrice();

private:
    QList<Item> items() const;
    QString writeSheet(const QList<CsvRow> &rows) const;
    QList<QVariantList> storedItems() const;
    void clickImport(const QString &path);

    // Made anew for each test function, so the prices one test stores are not the starting point
    // of the next.
    std::unique_ptr<AnswerFixture> m_f;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ImportPreviewTest::init()
{
    // The preview shows its prices with the default locale, so the expected texts have a point
    // ("0.00") although the sheet is written with commas.
    QLocale::setDefault(QLocale::c());
    m_f = std::make_unique<AnswerFixture>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
}

void ImportPreviewTest::cleanup()
{
    // A preview handler that was not reached holds references to local variables of the test
    // function, which has returned by now. It is dropped before the fixture is taken down.
    m_f->modals.dropPending();
    m_f.reset();
    m_dir.reset();
}

QList<Item> ImportPreviewTest::items() const
{
    // Reads by view row, without moving the current record. The list is therefore in the order of
    // the grid, which gridSortedByPrice() relies on after it has set an index.
    auto &ds = m_f->items();
    QList<Item> out;
    for (int row = 0; row < ds.viewRowCount(); ++row)
        out.append({ds.valueAt(row, ds.fieldIndex(u"CODPRO"_s)).toInt(),
                    ds.valueAt(row, ds.fieldIndex(u"CODPROFABR"_s)).toString(),
                    ds.valueAt(row, ds.fieldIndex(u"PRECO"_s)).toDouble()});
    return out;
}

// A semicolon CSV as Excel in Portuguese saves it.
QString ImportPreviewTest::writeSheet(const QList<CsvRow> &rows) const
{
    // The captions and fields are joined without quoting, so a code, price or remark passed in
    // must not contain a semicolon or a line break.
    QString text = u"Codigo;Produto;Fabricante;Qtd;Preco;CNA;Observação\r\n"_s;
    for (const CsvRow &row : rows)
        text += QStringList{row.code, u"Produto"_s, u"Fabricante"_s, u"1"_s, row.price, QString(), row.remark}.join(u';')
              + u"\r\n"_s;
    // The name is fixed, so a second call within one test would overwrite the first sheet.
    const QString path = m_dir->filePath(u"precos.csv"_s);
    QFile file(path);
    // A failure gives an empty path, which each caller checks before it starts the import.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return QString();
    return path;
}

QList<QVariantList> ImportPreviewTest::storedItems() const
{
    // Asks the server's table and not the open dataset. The fixed order by CodPro lets two results
    // be compared directly, whatever order the grid has.
    return m_f->stored(u"SELECT CodPro, Preco, Observacao FROM CotacaoFornecedorProd WHERE CodCotacao = ?1 "
                       "ORDER BY CodPro"_s,
                       {AnswerFixture::kCotacao});
}

void ImportPreviewTest::clickImport(const QString &path)
{
    // The file name is queued first because the click itself asks for it. The preview is also
    // handled within the click, so its handler has to be registered with onNext() before this is
    // called, and the import is over when it returns.
    m_f->messages.queueOpenFileName(path);
    QTest::mouseClick(m_f->window->btnImportar, Qt::LeftButton);
}

void ImportPreviewTest::cancelSendsNothing()
{
    QList<CsvRow> rows;
    // Each price is raised by 11 and each row has a remark, so anything that was sent in spite of
    // Cancelar would show in the stored rows.
    for (const Item &item : items())
        rows.append({item.code, portuguesePrice(item.price + 11), u"Não enviar"_s});
    const QString path = writeSheet(rows);
    QVERIFY(!path.isEmpty());
    const QList<QVariantList> before = storedItems();
    const QList<Item> itemsBefore = items();
    // A record other than the first, to see that the cancelled import leaves the user on the same
    // item.
    m_f->items().moveTo(3);
    // The checks in the handler prove nothing if the preview does not open, and a failed one
    // returns from the lambda alone. The flag is checked after the click for that reason.
    bool previewed = false;
    m_f->modals.onNext<ImportPreviewDialog>([&](ImportPreviewDialog &preview) {
        previewed = true;
        QCOMPARE(preview.windowTitle(), u"Conferir importação"_s);
        QCOMPARE(preview.btnImportar->text(), u"Importar"_s);
        QCOMPARE(preview.btnCancelar->text(), u"Cancelar"_s);
        QCOMPARE(preview.model().rowCount(), itemsBefore.size());
        // The sheet is in the order of the items, so there is no hint about another order.
        QVERIFY(!preview.lblOrdem->isVisible());
        QTest::mouseClick(preview.btnCancelar, Qt::LeftButton);
    });

    clickImport(path);

    QVERIFY(previewed);
    QVERIFY(m_f->messages.shown().isEmpty());
    // Three places are checked: the server's rows, the dataset's waiting changes and position, and
    // the prices the open quotation shows.
    QCOMPARE(storedItems(), before);
    QCOMPARE(m_f->items().recNo(), 3);
    QCOMPARE(m_f->items().changeCount(), 0);
    const QList<Item> itemsAfter = items();
    for (int i = 0; i < itemsBefore.size(); ++i)
        QCOMPARE(itemsAfter[i].price, itemsBefore[i].price);
}

// New prices and remarks, one price as it was, a remark alone and a negative price; the
// unchanged item hidden before Importar. What the server holds afterwards is what the preview
// showed for each item.
void ImportPreviewTest::importarSendsWhatWasShown()
{
    const QList<Item> before = items();
    // The first four rows each get a special case below, so a fifth is needed for at least one
    // plain new price without a remark.
    QVERIFY(before.size() >= 5);
    QList<CsvRow> rows;
    // The increase depends on the row, 7.77 for item 0 and 11.77 for item 4, so a price that lands
    // on the wrong item is less likely to look right.
    for (int i = 0; i < before.size(); ++i)
        rows.append({before[i].code, portuguesePrice(before[i].price + 7.77 + i), QString()});
    rows[0].remark = u"Entrega em 2 dias"_s;
    rows[1].price = portuguesePrice(before[1].price);
    rows[2].price = u"-1"_s;
    rows[3] = {before[3].code, portuguesePrice(before[3].price), u"Só a observação"_s};
    const QString path = writeSheet(rows);
    QVERIFY(!path.isEmpty());

    // Filled before the unchanged item is hidden, so that it holds every item and the comparison
    // with the server covers the hidden one too.
    QHash<QString, QStringList> shown; // code -> new price, new remark
    m_f->modals.onNext<ImportPreviewDialog>([&](ImportPreviewDialog &preview) {
        ImportPlanModel &model = preview.model();
        // Three items are not new prices: item 1 is unchanged, item 2 is the problem, and item 3
        // has a new remark, which appears in no total. With 9 items the label says 6, 1 and 1.
        QCOMPARE(preview.lblTotais->text(),
                 u"Itens com preço novo: %1    Sem alteração: 1    Problemas: 1"_s.arg(before.size() - 3));
        for (int row = 0; row < model.rowCount(); ++row)
            shown[model.data(model.index(row, ImportPlanModel::ColCodigo)).toString()] = QStringList{
                model.data(model.index(row, ImportPlanModel::ColPrecoNovo)).toString(),
                model.data(model.index(row, ImportPlanModel::ColObservacaoNova)).toString()};
        QCOMPARE(columnTexts(model, ImportPlanModel::ColSituacao).mid(0, 4),
                 (QStringList{u"Preço novo"_s, u"Sem alteração"_s, u"Valor inválido para o produto "_s + before[2].code,
                              u"Observação nova"_s}));
        QVERIFY(model.data(model.index(2, 0), Qt::BackgroundRole).isValid()); // the warning highlighted

        QTest::mouseClick(preview.chkOcultarSemAlteracao, Qt::LeftButton);
        QVERIFY(preview.chkOcultarSemAlteracao->isChecked());
        QCOMPARE(model.rowCount(), before.size() - 1);
        QVERIFY(!columnTexts(model, ImportPlanModel::ColCodigo).contains(before[1].code));
        QVERIFY(!columnTexts(model, ImportPlanModel::ColSituacao).contains(u"Sem alteração"_s));
        // The view's own model is asked as well, since the table on the screen has to lose the row
        // and not just the plan's model.
        QCOMPARE(preview.tbvConferir->model()->rowCount(), before.size() - 1);
        // Importar is pressed while a row is hidden. Hiding is a matter of display and must not
        // change what is sent.
        QTest::mouseClick(preview.btnImportar, Qt::LeftButton);
    });

    clickImport(path);

    // Also fails when the preview did not open, as the hash would then be empty.
    QCOMPARE(shown.size(), before.size());
    QCOMPARE(m_f->messages.shown().size(), 1);
    // The negative price is reported once, as a warning, and does not stop the items after it.
    QCOMPARE(m_f->messages.shown()[0].type, MessageType::Warning);
    QCOMPARE(m_f->messages.shown()[0].text, u"Valor inválido para o produto "_s + before[2].code);
    for (const Item &item : before) {
        const QStringList &expected = shown[item.code];
        // The stored number is written with two decimals, as the preview shows it, so that both
        // sides are compared as the same text.
        QCOMPARE(QString::number(m_f->storedItem(item.codPro, "Preco").toDouble(), 'f', 2), expected[0]);
        // A remark that is NULL on the server turns into an empty text, which QString treats as
        // equal to the null text of an item without one.
        QCOMPARE(m_f->storedItem(item.codPro, "Observacao").toString(), expected[1]);
    }
    QCOMPARE(shown[before[0].code], (QStringList{QString::number(before[0].price + 7.77, 'f', 2), u"Entrega em 2 dias"_s}));
    QCOMPARE(shown[before[2].code][0], u"0.00"_s);
    QCOMPARE(m_f->items().changeCount(), 0);
    // After an import the first item is the current one, unlike after Cancelar, where the position
    // stays.
    QCOMPARE(m_f->items().recNo(), 1);
}

void ImportPreviewTest::reorderedSheetMatchedByCode_data()
{
    QTest::addColumn<bool>("byCode");
    QTest::newRow("Conferir pelo código pressed") << true;
    QTest::newRow("not pressed: the import's own rule") << false;
}

// The rows in the reverse order of the items: the preview says so and offers the match by
// code; pressed, every item takes its row's price. Not pressed, the first row mismatches.
void ImportPreviewTest::reorderedSheetMatchedByCode()
{
    QFETCH(bool, byCode);
    const QList<Item> before = items();
    QList<CsvRow> rows;
    // Item i gets the price 20 + i and the remark "Item i" although its row stands at the other
    // end of the sheet, so the stored values tell which row each item really took.
    for (int i = int(before.size()) - 1; i >= 0; --i)
        rows.append({before[i].code, portuguesePrice(20 + i), u"Item %1"_s.arg(i)});
    const QString path = writeSheet(rows);
    QVERIFY(!path.isEmpty());
    const QList<QVariantList> stored = storedItems();

    m_f->modals.onNext<ImportPreviewDialog>([&](ImportPreviewDialog &preview) {
        QVERIFY(preview.lblOrdem->isVisible());
        QCOMPARE(preview.lblOrdem->text(), u"As linhas da planilha estão em outra ordem que os itens."_s);
        QVERIFY(preview.btnConferirPeloCodigo->isVisible());
        QCOMPARE(preview.btnConferirPeloCodigo->text(), u"Conferir pelo código"_s);
        QCOMPARE(preview.model().rowCount(), 1); // by position: the first row is not the first item's
        if (byCode) {
            QTest::mouseClick(preview.btnConferirPeloCodigo, Qt::LeftButton);
            QVERIFY(!preview.btnConferirPeloCodigo->isVisible());
            QStringList rowsOfItems;
            // Item i is on sheet row size + 1 - i. With 5 items the first is on row 6 and the last
            // on row 2, just below the captions.
            for (int i = 0; i < before.size(); ++i)
                rowsOfItems << QString::number(before.size() + 1 - i);
            QCOMPARE(columnTexts(preview.model(), ImportPlanModel::ColLinha), rowsOfItems);
            QCOMPARE(preview.lblTotais->text(),
                     u"Itens com preço novo: %1    Sem alteração: 0    Problemas: 0"_s.arg(before.size()));
        }
        // Importar is pressed in both cases. Without the match by code the plan holds a single
        // mismatch, so the import reports it and stores nothing.
        QTest::mouseClick(preview.btnImportar, Qt::LeftButton);
    });

    clickImport(path);

    // No handler is left waiting, which shows that the preview did open and that the checks above
    // ran.
    QCOMPARE(m_f->modals.pendingDrives(), 0);
    if (!byCode) {
        QCOMPARE(m_f->messages.shown().size(), 1);
        QCOMPARE(m_f->messages.shown()[0].text, u"Dados da planilha não conferem com dados da cotação!"_s);
        QCOMPARE(storedItems(), stored);
        return;
    }
    QVERIFY(m_f->messages.shown().isEmpty());
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(m_f->storedItem(before[i].codPro, "Preco").toDouble(), 20.0 + i);
        QCOMPARE(m_f->storedItem(before[i].codPro, "Observacao").toString(), u"Item %1"_s.arg(i));
    }
}

// The grid sorted by price: each post moves its item within the grid, and still every item
// takes the price the preview showed for it.
void ImportPreviewTest::gridSortedByPrice()
{
    // Set before the items are read, so that before[] and the sheet have the order of the sorted
    // grid and the rows still match by position.
    m_f->items().setIndexFieldNames(u"PRECO"_s);
    const QList<Item> before = items();
    QList<CsvRow> rows;
    // Item 0 is posted at 100 and moves to the end of the grid. With items A, B, C the view is
    // then B, C, A, and an import that went on by grid row would take C as the second item and
    // give it B's price.
    for (int i = 0; i < before.size(); ++i)
        rows.append({before[i].code, portuguesePrice(100 - i), QString()}); // each above the rest
    const QString path = writeSheet(rows);
    QVERIFY(!path.isEmpty());
    m_f->modals.onNext<ImportPreviewDialog>(
        [](ImportPreviewDialog &preview) { QTest::mouseClick(preview.btnImportar, Qt::LeftButton); });

    clickImport(path);

    QVERIFY(m_f->messages.shown().isEmpty());
    // Looked up by CodPro, since the position in the grid no longer says which item it was.
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(m_f->storedItem(before[i].codPro, "Preco").toDouble(), 100.0 - i);
}

QTEST_MAIN(ImportPreviewTest)
#include "test_import_preview.moc"
