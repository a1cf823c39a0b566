/*
 * Presents a plan as table cells without copying it: the model holds the caller's pointer and a
 * list of the step numbers to show, and makes each cell's text on request from the step behind its
 * row. A change of plan or filter rebuilds that list inside a model reset, so that attached views
 * drop what they knew of the old rows. While unchanged items are hidden, a table row is not a step
 * number, and stepAt does the translation. The plan must stay alive and unaltered for as long as
 * it is set.
 */
#include "ImportPlanModel.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

namespace cotacao::app {

namespace {

QString priceText(double price)
{
    return QLocale().toString(price, 'f', 2); // the item grid's "#0.00"
}

QString priceText(const QVariant &price)
{
    // An item without a price gets an empty cell, to be told apart from one priced at zero.
    return price.isNull() ? QString() : priceText(price.toDouble());
}

// What the item holds once the step is done.
QString priceAfter(const ImportStep &step)
{
    // A step that stops writes nothing, so there is no later value to show.
    if (step.stops())
        return QString();
    if (!step.posts())
        return priceText(step.currentPrice);
    // Shows what will be posted, not what was read: a price of -5 appears as zero here, and the
    // situation column carries the warning.
    return priceText(step.outcome == StepOutcome::NegativePrice ? 0.0 : step.newPrice);
}

QString remarkAfter(const ImportStep &step)
{
    if (step.stops())
        return QString();
    // Needs no posts() test: a step without a row has a null newRemark and so falls back to the
    // current one.
    return step.newRemark.isNull() ? step.currentRemark : step.newRemark;
}

} // namespace

QString situationText(const ImportStep &step)
{
    // With no default label, a compiler can warn when an outcome is added and not handled here.
    switch (step.outcome) {
    case StepOutcome::NewPrice:
        return QStringLiteral("Preço novo");
    case StepOutcome::NewRemark:
        return QStringLiteral("Observação nova");
    case StepOutcome::Unchanged:
        return step.sheetRow > 0 ? QStringLiteral("Sem alteração")
                                 : QStringLiteral("Sem alteração (sem linha na planilha)");
    case StepOutcome::NegativePrice:
    case StepOutcome::Mismatch:
    case StepOutcome::Error:
        break;
    }
    return step.message;
}

ImportPlanModel::ImportPlanModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ImportPlanModel::setPlan(const ImportPlan *plan)
{
    // Resets even when the pointer is the same, as the plan behind it may hold other steps by now.
    beginResetModel();
    m_plan = plan;
    rebuildRows();
    endResetModel();
}

void ImportPlanModel::setHideUnchanged(bool hide)
{
    // A needless reset would cost the view its selection, so an unchanged setting ends here.
    if (hide == m_hideUnchanged)
        return;
    beginResetModel();
    m_hideUnchanged = hide;
    rebuildRows();
    endResetModel();
}

void ImportPlanModel::rebuildRows()
{
    // Cleared before the null test, so setting a null plan leaves an empty table and not the rows
    // of the old one.
    m_rows.clear();
    if (!m_plan)
        return;
    const std::vector<ImportStep> &steps = m_plan->steps();
    m_rows.reserve(steps.size());
    for (int i = 0; i < int(steps.size()); ++i) {
        // Holds step numbers in plan order: with steps Unchanged, NewPrice, Unchanged, Error and
        // the filter on, m_rows is {1, 3}. Steps with only a new remark stay visible.
        if (!m_hideUnchanged || steps[std::size_t(i)].outcome != StepOutcome::Unchanged)
            m_rows.push_back(i);
    }
}

// Needs a plan to be set and a row from 0 to below rowCount().
const ImportStep &ImportPlanModel::stepAt(int row) const
{
    return m_plan->steps()[std::size_t(m_rows.at(std::size_t(row)))];
}

int ImportPlanModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ImportPlanModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ImportPlanModel::textOf(const ImportStep &step, int column) const
{
    switch (column) {
    case ColLinha:
        return step.sheetRow > 0 ? QString::number(step.sheetRow) : QString();
    case ColCodigo:
        return step.code;
    case ColProduto:
        return step.product;
    case ColPrecoAtual:
        return priceText(step.currentPrice);
    case ColPrecoNovo:
        return priceAfter(step);
    case ColObservacaoAtual:
        return step.currentRemark;
    case ColObservacaoNova:
        return remarkAfter(step);
    case ColSituacao:
        return situationText(step);
    default:
        break;
    }
    return QString();
}

QVariant ImportPlanModel::data(const QModelIndex &index, int role) const
{
    // Keeps stepAt within its precondition: without a plan rowCount() is 0, so every index ends
    // here.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const ImportStep &step = stepAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return textOf(step, index.column());
    case Qt::BackgroundRole:
        // Must come before the isProblem() test, which is also true for steps that stop and would
        // paint them yellow.
        if (step.stops())
            return QBrush(QColor(255, 199, 199));
        if (step.isProblem())
            return QBrush(QColor(255, 236, 179));
        break;
    case Qt::ForegroundRole:
        if (step.outcome == StepOutcome::Unchanged)
            return QBrush(QColor(128, 128, 128));
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == ColPrecoAtual || index.column() == ColPrecoNovo || index.column() == ColLinha)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant ImportPlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles follow the order of the Column enum; a column added or moved there needs the same
    // change here.
    static const QStringList titles{QStringLiteral("Linha"),           QStringLiteral("Código"),
                                    QStringLiteral("Produto"),         QStringLiteral("Preço atual"),
                                    QStringLiteral("Preço novo"),      QStringLiteral("Observação atual"),
                                    QStringLiteral("Observação nova"), QStringLiteral("Situação")};
    return section >= 0 && section < titles.size() ? QVariant(titles[section]) : QVariant();
}

} // namespace cotacao::app
