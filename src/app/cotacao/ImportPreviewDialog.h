#pragma once

#include "ImportPlan.h"
#include "ImportPlanModel.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace cotacao::app {

// "Conferir importação": what an import will do, item by item, before anything is sent, with
// its totals. Where the rows are in another order than the items, "Conferir pelo código"
// shows the import matched by code instead. Importar accepts the plan shown; Cancelar rejects.
class ImportPreviewDialog final : public QDialog
{
    Q_OBJECT

public:
    ImportPreviewDialog(ImportPlan byPosition, std::optional<ImportPlan> byCode, QWidget *parent = nullptr);

    // The plan shown, the one Importar carries out.
    const ImportPlan &plan() const;
    ImportPlanModel &model() { return m_model; }

    QLabel *lblOrdem = nullptr;
    QPushButton *btnConferirPeloCodigo = nullptr;
    QTableView *tbvConferir = nullptr;
    QCheckBox *chkOcultarSemAlteracao = nullptr;
    QLabel *lblTotais = nullptr;
    QPushButton *btnImportar = nullptr;
    QPushButton *btnCancelar = nullptr;

    void btnConferirPeloCodigoClick();

private:
    void buildTable();
    void showPlan();

    ImportPlan m_byPosition;
    std::optional<ImportPlan> m_byCode;
    bool m_showingByCode = false;
    ImportPlanModel m_model;
};

// Shows the preview modally: the plan Importar was pressed on, none when cancelled.
std::optional<ImportPlan> confirmImport(QWidget *parent, ImportPlan byPosition, std::optional<ImportPlan> byCode);

// The totals line of a plan.
QString totalsText(const ImportTotals &totals);

} // namespace cotacao::app
