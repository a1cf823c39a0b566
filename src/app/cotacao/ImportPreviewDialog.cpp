/*
 * Shows an import plan for confirmation and hands back the one on display when the user accepts.
 * The dialog owns both plans, by position and by code, and a flag picks one; the table, the totals
 * and the result all come through the same accessor, so what was seen is what is returned.
 * Switching to the code goes one way, as nothing sets the flag back. The table's model only points
 * at the chosen plan, which therefore stays in the dialog until it closes.
 */
#include "ImportPreviewDialog.h"

#include "app/ui/ModalRunner.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

namespace cotacao::app {

namespace {

// The parent owns the button, so callers need not delete it. Its caption doubles as the name given
// to screen readers.
QPushButton *addButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAccessibleName(caption);
    return button;
}

QLabel *addLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

} // namespace

QString totalsText(const ImportTotals &totals)
{
    return QStringLiteral("Itens com preço novo: %1    Sem alteração: %2    Problemas: %3")
        .arg(totals.newPrices)
        .arg(totals.unchanged)
        .arg(totals.problems);
}

ImportPreviewDialog::ImportPreviewDialog(ImportPlan byPosition, std::optional<ImportPlan> byCode, QWidget *parent)
    : QDialog(parent)
    , m_byPosition(std::move(byPosition))
    , m_byCode(std::move(byCode))
{
    setObjectName(QStringLiteral("frmConferirImportacao"));
    setWindowTitle(QStringLiteral("Conferir importação"));
    resize(1000, 520);

    lblOrdem = addLabel(this, QStringLiteral("lblOrdem"));
    lblOrdem->setText(QStringLiteral("As linhas da planilha estão em outra ordem que os itens."));
    btnConferirPeloCodigo = addButton(this, QStringLiteral("btnConferirPeloCodigo"),
                                      QStringLiteral("Conferir pelo código"));
    // Has to run before the layout takes tbvConferir and before showPlan() fills it.
    buildTable();
    chkOcultarSemAlteracao = new QCheckBox(QStringLiteral("Ocultar itens sem alteração"), this);
    chkOcultarSemAlteracao->setObjectName(QStringLiteral("chkOcultarSemAlteracao"));
    chkOcultarSemAlteracao->setAccessibleName(chkOcultarSemAlteracao->text());
    lblTotais = addLabel(this, QStringLiteral("lblTotais"));
    lblTotais->setAccessibleName(QStringLiteral("Totais"));
    btnImportar = addButton(this, QStringLiteral("btnImportar"), QStringLiteral("Importar"));
    btnCancelar = addButton(this, QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"));
    // Enter confirms the import unless another button has the focus.
    btnImportar->setDefault(true);

    auto *order = new QHBoxLayout;
    order->addWidget(lblOrdem, 1);
    order->addWidget(btnConferirPeloCodigo);
    auto *totals = new QHBoxLayout;
    totals->addWidget(lblTotais, 1);
    totals->addWidget(chkOcultarSemAlteracao);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnImportar);
    buttons->addWidget(btnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(order);
    layout->addWidget(tbvConferir, 1);
    layout->addLayout(totals);
    layout->addLayout(buttons);

    connect(btnConferirPeloCodigo, &QPushButton::clicked, this, &ImportPreviewDialog::btnConferirPeloCodigoClick);
    // The totals need no refresh here: they count the whole plan, including the rows the filter
    // hides.
    connect(chkOcultarSemAlteracao, &QCheckBox::toggled, this, [this](bool hide) { m_model.setHideUnchanged(hide); });
    connect(btnImportar, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last, since it sets the labels, the button and the model, which must all exist by
    // then.
    showPlan();
}

// Fixed column widths and row heights: measuring 10,000 rows' texts would cost more than
// reading the file.
void ImportPreviewDialog::buildTable()
{
    tbvConferir = new QTableView(this);
    tbvConferir->setObjectName(QStringLiteral("tbvConferir"));
    tbvConferir->setAccessibleName(QStringLiteral("Itens da importação"));
    // Set before the widths below, because a header ignores a width for a column it does not have
    // yet. The model reports its columns even without a plan, so they are there at this point.
    tbvConferir->setModel(&m_model);
    tbvConferir->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbvConferir->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbvConferir->setWordWrap(false);
    tbvConferir->verticalHeader()->hide();
    tbvConferir->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One text line in the table's font plus 6 pixels of room; word wrap is off, so no row needs
    // more.
    tbvConferir->verticalHeader()->setDefaultSectionSize(tbvConferir->fontMetrics().height() + 6);
    // In the order of the Column enum. The last width gives way to the stretching set below, which
    // lets the situation text fill what is left.
    const int widths[ImportPlanModel::ColumnCount] = {45, 120, 180, 80, 80, 110, 110, 240};
    for (int column = 0; column < ImportPlanModel::ColumnCount; ++column)
        tbvConferir->setColumnWidth(column, widths[column]);
    tbvConferir->horizontalHeader()->setStretchLastSection(true);
}

const ImportPlan &ImportPreviewDialog::plan() const
{
    // The flag is set only once m_byCode is known to hold a plan, and that is what makes the
    // dereference valid.
    return m_showingByCode ? *m_byCode : m_byPosition;
}

void ImportPreviewDialog::btnConferirPeloCodigoClick()
{
    // Without a second plan the flag must stay false, or plan() would read an empty optional.
    if (!m_byCode)
        return;
    m_showingByCode = true;
    showPlan();
}

void ImportPreviewDialog::showPlan()
{
    // A by-code plan alone is not enough: the offer also needs the rows to be in another order.
    // After the switch the label stays as an explanation and the button goes, having nothing more
    // to do.
    const bool offersByCode = m_byPosition.reordered() && m_byCode;
    lblOrdem->setVisible(offersByCode);
    btnConferirPeloCodigo->setVisible(offersByCode && !m_showingByCode);
    // The address is that of a member of the dialog, so it holds across calls; switching plans
    // hands the model the other member and resets the table.
    m_model.setPlan(&plan());
    lblTotais->setText(totalsText(plan().totals()));
}

std::optional<ImportPlan> confirmImport(QWidget *parent, ImportPlan byPosition, std::optional<ImportPlan> byCode)
{
    ImportPreviewDialog dialog(std::move(byPosition), std::move(byCode), parent);
    // Cancelling, like closing the window, gives nullopt, which the caller can tell apart from an
    // accepted plan without steps.
    if (modals().run(dialog) != QDialog::Accepted)
        return std::nullopt;
    // Copies the plan, since plan() refers to a member of the dialog, which is destroyed on
    // return.
    return dialog.plan();
}

} // namespace cotacao::app
