/*
 * Works out an import in memory: the items are copied out of the dataset, each is paired with a
 * sheet row, and that row's cells decide the outcome of its step. Pairing goes by position,
 * comparing codes on the way, or through an index of the codes, after which they are not compared
 * again. Both ways build the steps in item order and end at the first one that stops, so a plan
 * can hold fewer steps than there are items. Dataset and sheet are only read.
 */
#include "ImportPlan.h"

#include "ImportCells.h"

#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "sheet/PriceSheet.h"
#include "sheet/Workbook.h"

#include <QHash>

namespace cotacao::app {

using data::ClientDataSet;
using sheet::CellKind;
using sheet::Sheet;

namespace {

// Row 1 holds the captions; the first item is compared with row 2.
constexpr int kFirstItemRow = 2;

// An item as the plan needs it, read without moving the dataset.
struct ItemValues
{
    int codPro = 0;
    QString code;
    QString product;
    QVariant price;
    QString remark;
};

// An item's place in the result is its row in the dataset's present view, and the plan later keeps
// it as itemRow.
std::vector<ItemValues> itemValuesOf(const ClientDataSet &items)
{
    const int codPro = items.fieldIndex(QStringLiteral("CODPRO"));
    const int code = items.fieldIndex(QStringLiteral("CODPROFABR"));
    const int product = items.fieldIndex(QStringLiteral("DESCDESCPRO"));
    const int price = items.fieldIndex(QStringLiteral("PRECO"));
    const int remark = items.fieldIndex(QStringLiteral("OBSERVACAO"));
    std::vector<ItemValues> out;
    out.reserve(std::size_t(items.viewRowCount()));
    for (int row = 0; row < items.viewRowCount(); ++row) {
        const QVariant remarkValue = items.valueAt(row, remark);
        out.push_back({items.valueAt(row, codPro).toInt(), items.valueAt(row, code).toString(),
                       items.valueAt(row, product).toString(), items.valueAt(row, price),
                       remarkValue.isNull() ? QString() : remarkValue.toString()});
    }
    return out;
}

StepOutcome outcomeOf(const ImportStep &step)
{
    // The order of the tests ranks the outcomes. A negative price would also differ from the
    // current one, so it is caught first; a step with both a new price and a new remark counts as
    // NewPrice.
    if (step.newPrice < 0)
        return StepOutcome::NegativePrice;
    // A null price is posted as 0 (the before-post rule), so 0 changes nothing.
    if (step.newPrice != step.currentPrice.toDouble())
        return StepOutcome::NewPrice;
    if (!step.newRemark.isNull() && step.newRemark != step.currentRemark)
        return StepOutcome::NewRemark;
    return StepOutcome::Unchanged;
}

ImportStep itemStep(const ItemValues &item, int itemRow)
{
    ImportStep step;
    step.itemRow = itemRow;
    step.codPro = item.codPro;
    step.code = item.code;
    step.product = item.product;
    step.currentPrice = item.price;
    step.currentRemark = item.remark;
    // Starting from the current price, with sheetRow left at 0, makes a step that gets no row come
    // out as Unchanged and not posted.
    step.newPrice = item.price.toDouble();
    return step;
}

// The item taking `row`, read by the import's rules; `compareCode` when the row is the item's
// by position, so that its code cell decides whether the pass goes on.
ImportStep rowStep(const ItemValues &item, int itemRow, const Sheet &sheet, int row, bool compareCode)
{
    ImportStep step = itemStep(item, itemRow);
    step.sheetRow = row;
    try {
        // The comparison is inside the try because it can throw too, when a number cell meets a
        // code that is no number; that ends as Error, not as Mismatch.
        if (compareCode && !codeMatches(sheet.value(row, sheet::ColumnCodigo), item.code, row)) {
            step.outcome = StepOutcome::Mismatch;
            step.message = QStringLiteral("Dados da planilha não conferem com dados da cotação!");
            return step;
        }
        step.newPrice = priceOf(sheet, row);
        step.newRemark = remarkOf(sheet, row);
    } catch (const Error &e) {
        step.outcome = StepOutcome::Error;
        step.message = e.message();
        return step;
    }
    // Reached only when both cells could be read, so the outcome never rests on a half-filled
    // step.
    step.outcome = outcomeOf(step);
    if (step.outcome == StepOutcome::NegativePrice)
        step.message = QStringLiteral("Valor inválido para o produto ") + item.code;
    return step;
}

// Which items each code cell belongs to, found through the codes instead of comparing every
// row with every item.
class CodeIndex final
{
public:
    // An item can be in both maps: the code "12" is found by a text cell "12" and by a number cell
    // 12, while "A12" is found by text alone. Items sharing a code end up in the same list.
    explicit CodeIndex(const std::vector<ItemValues> &items)
    {
        for (int i = 0; i < int(items.size()); ++i) {
            m_byText[items[std::size_t(i)].code].push_back(i);
            if (const std::optional<double> number = codeAsNumber(items[std::size_t(i)].code))
                m_byNumber[*number == 0 ? 0.0 : *number].push_back(i); // -0 and 0 alike
        }
    }

    // The reference points into the index and must not outlive it; m_none stands in where there is
    // no match.
    const std::vector<int> &itemsOf(const sheet::CellValue &cell) const
    {
        switch (cell.kind) {
        case CellKind::Empty:
            return lookUp(m_byText, QString());
        case CellKind::Text:
            return lookUp(m_byText, cell.text);
        case CellKind::Number:
            return lookUp(m_byNumber, cell.number == 0 ? 0.0 : cell.number);
        case CellKind::Bool:
        case CellKind::Error:
            break;
        }
        return m_none;
    }

private:
    template<typename Key>
    const std::vector<int> &lookUp(const QHash<Key, std::vector<int>> &hash, const Key &key) const
    {
        const auto it = hash.constFind(key);
        return it == hash.constEnd() ? m_none : it.value();
    }

    QHash<QString, std::vector<int>> m_byText;
    QHash<double, std::vector<int>> m_byNumber;
    const std::vector<int> m_none;
};

struct CodeRows
{
    std::vector<int> rowOfItem; // 0: no row
    bool oneToOne = true;       // each row one item's, each item at most one row's
};

CodeRows rowsByCode(const std::vector<ItemValues> &items, const Sheet &sheet)
{
    const CodeIndex index(items);
    CodeRows out;
    out.rowOfItem.assign(items.size(), 0);
    // A sheet with nothing below its captions pairs no items, so it must not pass as one to one.
    out.oneToOne = sheet.rowCount() >= kFirstItemRow;
    for (int row = kFirstItemRow; row <= sheet.rowCount(); ++row) {
        const std::vector<int> &owners = index.itemsOf(sheet.value(row, sheet::ColumnCodigo));
        // A row of no item, or of several with the same code, is given to none of them. The loop
        // still goes on, since byCode uses the pairs found elsewhere in the sheet.
        if (owners.size() != 1) {
            out.oneToOne = false;
            continue;
        }
        int &taken = out.rowOfItem[std::size_t(owners.front())];
        // The first row of a code wins: if rows 2 and 5 both belong to one item, it keeps row 2
        // and oneToOne turns false. Zero can mean "free" because item rows start at 2.
        if (taken != 0)
            out.oneToOne = false;
        else
            taken = row;
    }
    return out;
}

} // namespace

ImportPlan::ImportPlan(ImportMatch match)
    : m_match(match)
{
}

ImportPlan ImportPlan::byPosition(const ClientDataSet &items, const Sheet &sheet)
{
    const std::vector<ItemValues> values = itemValuesOf(items);
    ImportPlan plan(ImportMatch::ByPosition);
    plan.m_steps.reserve(values.size());
    for (int i = 0; i < int(values.size()); ++i) {
        // Item 0 takes row 2, item 1 row 3, and so on. A step that stops is kept as the last one,
        // so its message can be shown.
        plan.m_steps.push_back(rowStep(values[std::size_t(i)], i, sheet, kFirstItemRow + i, true));
        if (plan.m_steps.back().stops())
            break;
    }
    // The codes are indexed only after a mismatch, as the && leaves off early otherwise. With
    // items A, B and rows B, A the first step mismatches, yet each row has one owner, so the plan
    // is reordered; a row with an unknown code would prevent that.
    plan.m_reordered = !plan.m_steps.empty() && plan.m_steps.back().outcome == StepOutcome::Mismatch
                    && rowsByCode(values, sheet).oneToOne;
    return plan;
}

ImportPlan ImportPlan::byCode(const ClientDataSet &items, const Sheet &sheet)
{
    const std::vector<ItemValues> values = itemValuesOf(items);
    const CodeRows rows = rowsByCode(values, sheet);
    ImportPlan plan(ImportMatch::ByCode);
    plan.m_steps.reserve(values.size());
    for (int i = 0; i < int(values.size()); ++i) {
        const int row = rows.rowOfItem[std::size_t(i)];
        // The code cell is not compared again, since the row was found through it; a by-code plan
        // therefore has no Mismatch steps and stops only at an unreadable cell.
        plan.m_steps.push_back(row ? rowStep(values[std::size_t(i)], i, sheet, row, false)
                                   : itemStep(values[std::size_t(i)], i));
        if (plan.m_steps.back().stops())
            break;
    }
    return plan;
}

ImportTotals ImportPlan::totals() const
{
    ImportTotals totals;
    // A step that changes only the remark falls into none of the three counts, so their sum can be
    // below the number of steps. Items after a stop have no step and are not counted either.
    for (const ImportStep &step : m_steps) {
        if (step.isProblem())
            ++totals.problems;
        else if (step.outcome == StepOutcome::NewPrice)
            ++totals.newPrices;
        else if (step.outcome == StepOutcome::Unchanged)
            ++totals.unchanged;
    }
    return totals;
}

} // namespace cotacao::app
