#pragma once

#include <QString>
#include <QVariant>

#include <vector>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::sheet {
class Sheet;
}

namespace cotacao::app {

// What the import does with one item.
enum class StepOutcome {
    NewPrice,      // the price changes (the remark may too)
    NewRemark,     // only the remark changes
    Unchanged,     // posted as it is, or (matched by code) an item without a row, not posted
    NegativePrice, // warned about; 0 is posted instead, and the import goes on
    Mismatch,      // the row is not this item's: warned about, and the import stops
    Error,         // a cell that cannot be read: the error is shown, and the import stops
};

struct ImportStep
{
    int itemRow = 0;  // the item's 0-based row in the dataset's present order
    int sheetRow = 0; // the 1-based sheet row it takes; 0 for none
    int codPro = 0;   // the item's key: its row may move in a sorted view while the import posts
    QString code;
    QString product;
    QVariant currentPrice; // null when the item has none
    QString currentRemark;
    double newPrice = 0; // as read: a negative one is posted as 0
    QString newRemark;   // null: the item's remark stays
    StepOutcome outcome = StepOutcome::Unchanged;
    QString message; // the import's own text for NegativePrice, Mismatch and Error

    bool stops() const { return outcome == StepOutcome::Mismatch || outcome == StepOutcome::Error; }
    bool isProblem() const { return stops() || outcome == StepOutcome::NegativePrice; }
    // Whether the item is edited and posted (and so applied to the server).
    bool posts() const { return !stops() && sheetRow > 0; }
};

enum class ImportMatch { ByPosition, ByCode };

struct ImportTotals
{
    int newPrices = 0;
    int unchanged = 0;
    int problems = 0;
};

// What an import of a price spreadsheet will do, item by item in the order it happens, worked
// out before anything is posted. By position, the import's own rule: item n takes row n + 1 and
// the pass stops at the first row that is not its item's or cannot be read. By code, each item
// takes the row of its code; items without a row stay as they are.
class ImportPlan final
{
public:
    static ImportPlan byPosition(const data::ClientDataSet &items, const sheet::Sheet &sheet);
    // Offered where reordered() holds; elsewhere an item takes the one row of its code, if any.
    static ImportPlan byCode(const data::ClientDataSet &items, const sheet::Sheet &sheet);

    ImportMatch match() const { return m_match; }
    const std::vector<ImportStep> &steps() const { return m_steps; }
    ImportTotals totals() const;
    // By position, the rows are in another order than the items: the pass stops at a mismatch,
    // and every row of the sheet belongs to exactly one item, each item to at most one row.
    bool reordered() const { return m_reordered; }

private:
    explicit ImportPlan(ImportMatch match);

    ImportMatch m_match;
    std::vector<ImportStep> m_steps;
    bool m_reordered = false;
};

} // namespace cotacao::app
