// What an import will do, worked out before anything is posted: the plan by position (the
// import's own rule), the sheet recognised as reordered, the plan by code, the totals, and the
// preview's table over a plan with the unchanged items hidden.
#include "app/cotacao/ImportPlan.h"
#include "app/cotacao/ImportPlanModel.h"
#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "sheet/PriceSheet.h"
#include "sheet/Workbook.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QTest>

using cotacao::app::ImportMatch;
using cotacao::app::ImportPlan;
using cotacao::app::ImportPlanModel;
using cotacao::app::ImportStep;
using cotacao::app::StepOutcome;
using cotacao::data::ClientDataSet;
using cotacao::sheet::CellValue;
using cotacao::sheet::Sheet;
using namespace Qt::StringLiterals;

namespace {

// One sheet row: code, price and remark cells.
struct SheetRow
{
    // Cells are kept as CellValue rather than plain text because the cell type matters to the
    // plan: a code can be the text "1234" or the number 1234, and a price can be the text "5" or
    // the number 5.
    CellValue code;
    CellValue price;
    CellValue remark;
};

CellValue text(const QString &s)
{
    return CellValue::fromText(s);
}

CellValue number(double n)
{
    return CellValue::fromNumber(n);
}

// Stands for a cell that is not in the sheet at all: sheetOf() skips empty values instead of
// putting a blank cell.
const CellValue kEmpty;

// The four items, in the dataset's order: AB-100 (no price), 1234 (5.00), Cd-300 (remark
// ANTIGA) and EF 400 (2.50).
void fillItems(ClientDataSet &items)
{
    // The columns come from the protocol's own definitions, so the plan looks up the same field
    // names here as in a quotation. They have to be added before createDataSet().
    for (const auto &def : cotacao::protocol::fieldDefsOf(cotacao::protocol::itemColumns()))
        items.addField(def);
    items.createDataSet();
    struct Item
    {
        int codPro;
        QString code;
        double price;
        QString remark;
    };
    // The order matters for planning by position: item i is compared with sheet row i + 2, so
    // AB-100 belongs to row 2 and EF 400 to row 5.
    const QList<Item> rows{{9001, QStringLiteral("AB-100"), 0, {}},
                           {9002, QStringLiteral("1234"), 5, {}},
                           {9003, QStringLiteral("Cd-300"), 0, QStringLiteral("ANTIGA")},
                           {9004, QStringLiteral("EF 400"), 2.5, {}}};
    for (const Item &item : rows) {
        items.append();
        items.setValue(QStringLiteral("CODCOTACAO"), 1);
        items.setValue(QStringLiteral("CODPRO"), item.codPro);
        items.setValue(QStringLiteral("QTD"), 1);
        items.setValue(QStringLiteral("PRECO"), item.price);
        // A null QString leaves OBSERVACAO unset, so Cd-300 is the one item with a remark of its
        // own.
        if (!item.remark.isNull())
            items.setValue(QStringLiteral("OBSERVACAO"), item.remark);
        items.setValue(QStringLiteral("CODPROFABR"), item.code);
        items.setValue(QStringLiteral("DESCDESCPRO"), QStringLiteral("Produto ") + item.code);
        items.post();
    }
    items.first();
}

// Builds the sheet in memory with the captions in row 0 and rows[r] in row r + 1, both counted
// from 0. The plan counts sheet rows from 1, so rows[0] appears as "@2" in the expected steps.
Sheet sheetOf(const QList<SheetRow> &rows)
{
    Sheet sheet(QStringLiteral("Itens"), nullptr);
    const QStringList &captions = cotacao::sheet::priceSheetCaptions();
    for (int c = 0; c < captions.size(); ++c)
        sheet.put(0, quint16(c), 0, text(captions[c]));
    for (int r = 0; r < rows.size(); ++r) {
        const quint16 at = quint16(r + 1);
        const SheetRow &row = rows[r];
        // The column constants count from 1 while put() is given columns from 0, hence the minus
        // one here and for the quantity below.
        for (const auto &[column, value] :
             {std::pair{cotacao::sheet::ColumnCodigo, row.code}, std::pair{cotacao::sheet::ColumnPreco, row.price},
              std::pair{cotacao::sheet::ColumnObservacao, row.remark}}) {
            if (!value.isEmpty())
                sheet.put(at, quint16(column - 1), 0, value);
        }
        sheet.put(at, quint16(cotacao::sheet::ColumnQtd - 1), 0, number(1)); // a row never left empty
    }
    // finish() comes after the last put() and before the sheet is handed to a plan.
    sheet.finish();
    return sheet;
}

QString outcomeName(StepOutcome outcome)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // at this switch when an outcome is added. A value outside the enumeration gives "?".
    switch (outcome) {
    case StepOutcome::NewPrice:
        return QStringLiteral("NewPrice");
    case StepOutcome::NewRemark:
        return QStringLiteral("NewRemark");
    case StepOutcome::Unchanged:
        return QStringLiteral("Unchanged");
    case StepOutcome::NegativePrice:
        return QStringLiteral("NegativePrice");
    case StepOutcome::Mismatch:
        return QStringLiteral("Mismatch");
    case StepOutcome::Error:
        return QStringLiteral("Error");
    }
    return QStringLiteral("?");
}

// Each step as "code@row outcome price/remark": the row the item takes (0: none), what it will
// hold after the post (only for the steps that post).
QStringList describe(const ImportPlan &plan)
{
    QStringList out;
    for (const ImportStep &step : plan.steps()) {
        QString line = QStringLiteral("%1@%2 %3").arg(step.code).arg(step.sheetRow).arg(outcomeName(step.outcome));
        // An Unchanged step can post too, and then shows its values: "1234@3 Unchanged 5/-".
        // Mismatch, Error and an item without a row end after the outcome, as in "EF 400@0
        // Unchanged". A null remark is written as "-".
        if (step.posts())
            line += QStringLiteral(" %1/%2")
                        .arg(step.newPrice)
                        .arg(step.newRemark.isNull() ? QStringLiteral("-") : step.newRemark);
        out << line;
    }
    return out;
}

} // namespace

// QTest carries data columns by their metatype, so the list is declared before addColumn() and
// QFETCH use it. The macro specialises a Qt template and therefore stands outside the anonymous
// namespace.
Q_DECLARE_METATYPE(QList<SheetRow>)

class ImportPlanTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row. The C locale fixes the decimal point, so the preview's prices
    // can be compared with texts such as "12.50" on a machine with any regional setting.
    void init() { QLocale::setDefault(QLocale::c()); }

    void byPosition_data();
    void byPosition();
    void byCode_data();
    void byCode();
    void previewTableHidesUnchangedItems();
};

// Each case gives the sheet, the steps as describe() writes them, the three totals and whether the
// sheet counts as reordered. A pass that stops early is visible as a steps list shorter than the
// four items.
void ImportPlanTest::byPosition_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("totals"); // new prices, unchanged, problems
    QTest::addColumn<bool>("reordered");
    QTest::addColumn<QString>("lastMessage"); // part of the last step's message

    // AB-100 goes from 0 to 12.5 and is new; the number 1234 matches the text code and 5 equals
    // the stored 5. The blank remark comes out as null, shown as "-". EF 400 still posts its -1
    // but counts as a problem, which gives the totals 1, 2, 1.
    QTest::newRow("every row its item's") << QList<SheetRow>{{text(u"AB-100"_s), number(12.5), text(u"Nova"_s)},
                                                             {number(1234), number(5), text(u"  "_s)},
                                                             {text(u"Cd-300"_s), kEmpty, text(u"ANTIGA"_s)},
                                                             {text(u"EF 400"_s), number(-1), kEmpty}}
                                          << QStringList{u"AB-100@2 NewPrice 12.5/Nova"_s, u"1234@3 Unchanged 5/-"_s,
                                                         u"Cd-300@4 Unchanged 0/ANTIGA"_s, u"EF 400@5 NegativePrice -1/-"_s}
                                          << QList<int>{1, 2, 1} << false << u"Valor inválido para o produto EF 400"_s;
    // The missing price of AB-100 reads as 0, which is what the item holds, so its remark alone is
    // new. NewRemark is in none of the three totals: four steps give 0, 3, 0. The text "5" is read
    // as the number 5. The fifth row lies past the last item, so its unreadable price raises no
    // error.
    QTest::newRow("a remark alone") << QList<SheetRow>{{text(u"AB-100"_s), kEmpty, text(u"Só observação"_s)},
                                                       {text(u"1234"_s), text(u"5"_s), kEmpty},
                                                       {text(u"Cd-300"_s), kEmpty, kEmpty},
                                                       {text(u"EF 400"_s), number(2.5), kEmpty},
                                                       {text(u"XX-1"_s), text(u"não lida"_s), kEmpty}}
                                    << QStringList{u"AB-100@2 NewRemark 0/Só observação"_s, u"1234@3 Unchanged 5/-"_s,
                                                   u"Cd-300@4 Unchanged 0/-"_s, u"EF 400@5 Unchanged 2.5/-"_s}
                                    << QList<int>{0, 3, 0} << false << QString();
    // The first moved row stops the pass; as every row belongs to exactly one item, the sheet
    // is only in another order.
    QTest::newRow("a moved row") << QList<SheetRow>{{text(u"AB-100"_s), number(1), kEmpty},
                                                    {text(u"Cd-300"_s), number(3), kEmpty},
                                                    {number(1234), number(2), kEmpty},
                                                    {text(u"EF 400"_s), number(4), kEmpty}}
                                 << QStringList{u"AB-100@2 NewPrice 1/-"_s, u"1234@3 Mismatch"_s} << QList<int>{1, 0, 1}
                                 << true << u"Dados da planilha não conferem com dados da cotação!"_s;
    // The sheet may have fewer rows than there are items and still count as reordered: both codes
    // belong to different items, although Cd-300 and EF 400 have no row.
    QTest::newRow("fewer rows, in another order")
        << QList<SheetRow>{{text(u"1234"_s), number(2), kEmpty}, {text(u"AB-100"_s), number(1), kEmpty}}
        << QStringList{u"AB-100@2 Mismatch"_s} << QList<int>{0, 0, 1} << true << u"não conferem"_s;
    // The steps are the same as for a moved row, but XX-9 belongs to no item, so the sheet is not
    // just in another order and reordered is false.
    QTest::newRow("a moved row and a code of no item") << QList<SheetRow>{{text(u"AB-100"_s), number(1), kEmpty},
                                                                          {text(u"Cd-300"_s), number(3), kEmpty},
                                                                          {text(u"XX-9"_s), number(2), kEmpty}}
                                                       << QStringList{u"AB-100@2 NewPrice 1/-"_s, u"1234@3 Mismatch"_s}
                                                       << QList<int>{1, 0, 1} << false << u"não conferem"_s;
    // Both codes belong to items, yet Cd-300 appears twice. A match by code could not tell which
    // row to take, so the sheet does not count as reordered.
    QTest::newRow("a code on two rows") << QList<SheetRow>{{text(u"Cd-300"_s), number(3), kEmpty},
                                                           {text(u"1234"_s), number(2), kEmpty},
                                                           {text(u"Cd-300"_s), number(4), kEmpty}}
                                        << QStringList{u"AB-100@2 Mismatch"_s} << QList<int>{0, 0, 1} << false
                                        << u"não conferem"_s;
    // Codes are compared with their case: "ab-100" is not the code of AB-100, so that row belongs
    // to no item and reordered stays false.
    QTest::newRow("a code in another case")
        << QList<SheetRow>{{text(u"1234"_s), number(2), kEmpty}, {text(u"ab-100"_s), number(1), kEmpty}}
        << QStringList{u"AB-100@2 Mismatch"_s} << QList<int>{0, 0, 1} << false << u"não conferem"_s;
    // The message names row 3 because rows[1] is the third line of the sheet, counted from 1 with
    // the captions. The item before it keeps its NewPrice step.
    QTest::newRow("a price that is no number")
        << QList<SheetRow>{{text(u"AB-100"_s), number(1), kEmpty}, {text(u"1234"_s), text(u"abc"_s), kEmpty}}
        << QStringList{u"AB-100@2 NewPrice 1/-"_s, u"1234@3 Error"_s} << QList<int>{1, 0, 1} << false
        << u"O preço \"abc\" da linha 3 da planilha não é um número válido."_s;
    // A numeric cell against a code that is not a number gives Error rather than Mismatch, and the
    // message quotes the item's code. In the first case a numeric cell does match, because the
    // item's code is "1234".
    QTest::newRow("a number against a text code")
        << QList<SheetRow>{{number(100), number(1), kEmpty}} << QStringList{u"AB-100@2 Error"_s} << QList<int>{0, 0, 1}
        << false << u"\"AB-100\""_s;
}

void ImportPlanTest::byPosition()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, totals);
    QFETCH(bool, reordered);
    QFETCH(QString, lastMessage);

    ClientDataSet items;
    fillItems(items);
    // The current record is put away from the first one, so that a plan which walks the dataset
    // and does not come back would be noticed below.
    items.moveTo(3);
    // Filling the dataset has already posted four rows, so the count is compared with its value
    // before planning and not with zero.
    const int changes = items.changeCount();
    const Sheet sheet = sheetOf(rows);
    const ImportPlan plan = ImportPlan::byPosition(items, sheet);

    QCOMPARE(plan.match(), ImportMatch::ByPosition);
    QCOMPARE(describe(plan), steps);
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between the macro's arguments.
    QCOMPARE((QList<int>{plan.totals().newPrices, plan.totals().unchanged, plan.totals().problems}), totals);
    QCOMPARE(plan.reordered(), reordered);
    // Needs at least one step, as back() is undefined on an empty list. An expected QString() is
    // contained in every text, so for that case the loop below is what demands an empty message.
    QVERIFY2(plan.steps().back().message.contains(lastMessage), qPrintable(plan.steps().back().message));
    // Holds in both directions: a step has a message exactly when it is a problem.
    for (const ImportStep &step : plan.steps())
        QCOMPARE(step.message.isEmpty(), !step.isProblem());
    QCOMPARE(items.recNo(), 3); // planning moves nothing
    QCOMPARE(items.changeCount(), changes);
}

// The number after "@" now follows the code and no longer the position: Cd-300 in rows[0] is "@2"
// and AB-100 in rows[2] is "@4". An item without a row gets row 0 and counts as unchanged, hence
// 3, 1, 0. In the second case the Error of Cd-300 ends the list, so EF 400 has no step at all.
void ImportPlanTest::byCode_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("totals");

    // Each item takes the row of its code, the items in their own order; 1234 held as a number.
    QTest::newRow("reversed, one item without a row")
        << QList<SheetRow>{{text(u"Cd-300"_s), number(3), text(u"terceira"_s)},
                           {number(1234), number(7), kEmpty},
                           {text(u"AB-100"_s), number(1), kEmpty}}
        << QStringList{u"AB-100@4 NewPrice 1/-"_s, u"1234@3 NewPrice 7/-"_s, u"Cd-300@2 NewPrice 3/terceira"_s,
                       u"EF 400@0 Unchanged"_s}
        << QList<int>{3, 1, 0};
    // Matched by code the reading rules stay: a negative price warns, a bad price stops.
    QTest::newRow("a negative and a bad price")
        << QList<SheetRow>{{text(u"1234"_s), number(-2), kEmpty},
                           {text(u"Cd-300"_s), text(u"x"_s), kEmpty},
                           {text(u"AB-100"_s), number(1), kEmpty}}
        << QStringList{u"AB-100@4 NewPrice 1/-"_s, u"1234@2 NegativePrice -2/-"_s, u"Cd-300@3 Error"_s}
        << QList<int>{1, 0, 2};
}

void ImportPlanTest::byCode()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, totals);

    ClientDataSet items;
    fillItems(items);
    const Sheet sheet = sheetOf(rows);
    // Both sheets must first be recognised as reordered by the plan by position. The second one
    // is, in spite of its unreadable price, so the recognition depends on the codes and not on
    // whether the prices can be read.
    QVERIFY(ImportPlan::byPosition(items, sheet).reordered());
    const ImportPlan plan = ImportPlan::byCode(items, sheet);

    QCOMPARE(plan.match(), ImportMatch::ByCode);
    QCOMPARE(describe(plan), steps);
    QCOMPARE((QList<int>{plan.totals().newPrices, plan.totals().unchanged, plan.totals().problems}), totals);
}

void ImportPlanTest::previewTableHidesUnchangedItems()
{
    ClientDataSet items;
    fillItems(items);
    const Sheet sheet = sheetOf({{text(u"AB-100"_s), number(12.5), text(u"Nova"_s)},
                                 {number(1234), number(5), kEmpty},
                                 {text(u"Cd-300"_s), kEmpty, kEmpty},
                                 {text(u"EF 400"_s), number(-1), kEmpty}});
    // The plan is declared before the model and so is destroyed after it, which keeps the address
    // given to setPlan() valid for the model's whole life.
    const ImportPlan plan = ImportPlan::byPosition(items, sheet);
    ImportPlanModel model;
    // Attached before the plan is set, so that the tester also watches the model change from empty
    // to four rows and the hiding and showing of rows later on. Its findings count as failures of
    // this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPlan(&plan);

    // Asks for rowCount() on every call, so the same helper serves the full table and the one with
    // rows hidden.
    const auto column = [&model](int c) {
        QStringList texts;
        for (int r = 0; r < model.rowCount(); ++r)
            texts << model.data(model.index(r, c)).toString();
        return texts;
    };
    QCOMPARE(column(ImportPlanModel::ColCodigo), (QStringList{u"AB-100"_s, u"1234"_s, u"Cd-300"_s, u"EF 400"_s}));
    QCOMPARE(column(ImportPlanModel::ColLinha), (QStringList{u"2"_s, u"3"_s, u"4"_s, u"5"_s}));
    QCOMPARE(column(ImportPlanModel::ColPrecoAtual), (QStringList{u"0.00"_s, u"5.00"_s, u"0.00"_s, u"2.50"_s}));
    // What each item holds afterwards: a negative price goes in as 0, a blank remark keeps ANTIGA.
    QCOMPARE(column(ImportPlanModel::ColPrecoNovo), (QStringList{u"12.50"_s, u"5.00"_s, u"0.00"_s, u"0.00"_s}));
    QCOMPARE(column(ImportPlanModel::ColObservacaoNova), (QStringList{u"Nova"_s, QString(), u"ANTIGA"_s, QString()}));
    // A problem shows the message of its step here, while the other outcomes have a fixed label.
    QCOMPARE(column(ImportPlanModel::ColSituacao), (QStringList{u"Preço novo"_s, u"Sem alteração"_s, u"Sem alteração"_s,
                                                                u"Valor inválido para o produto EF 400"_s}));
    // Row 3 is EF 400 with its negative price. Problem rows have a background, the new price in
    // row 0 has none, and the unchanged row 1 has a text colour of its own.
    const QModelIndex warned = model.index(3, ImportPlanModel::ColCodigo);
    QVERIFY(model.data(warned, Qt::BackgroundRole).isValid());
    QVERIFY(!model.data(model.index(0, ImportPlanModel::ColCodigo), Qt::BackgroundRole).isValid());
    QVERIFY(model.data(model.index(1, ImportPlanModel::ColCodigo), Qt::ForegroundRole).isValid());

    model.setHideUnchanged(true);
    // 1234 and Cd-300 disappear and the remaining rows close up, so EF 400 moves from table row 3
    // to 1. stepAt() must follow the visible rows: row 1 still leads to the step of sheet row 5.
    QCOMPARE(column(ImportPlanModel::ColCodigo), (QStringList{u"AB-100"_s, u"EF 400"_s}));
    QCOMPARE(model.stepAt(1).sheetRow, 5);
    model.setHideUnchanged(false);
    QCOMPARE(model.rowCount(), 4);
}

QTEST_MAIN(ImportPlanTest)
#include "test_import_plan.moc"
