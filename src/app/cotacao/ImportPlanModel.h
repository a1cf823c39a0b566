#pragma once

#include "ImportPlan.h"

#include <QAbstractTableModel>

#include <vector>

namespace cotacao::app {

// The preview's table: one row per step of an import plan, optionally without the unchanged
// items. Problems are highlighted (stops red, warnings yellow), unchanged items greyed.
class ImportPlanModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        ColLinha,
        ColCodigo,
        ColProduto,
        ColPrecoAtual,
        ColPrecoNovo,
        ColObservacaoAtual,
        ColObservacaoNova,
        ColSituacao,
        ColumnCount
    };

    explicit ImportPlanModel(QObject *parent = nullptr);

    void setPlan(const ImportPlan *plan); // kept by the caller
    void setHideUnchanged(bool hide);
    bool hidesUnchanged() const { return m_hideUnchanged; }
    const ImportStep &stepAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuildRows();
    QString textOf(const ImportStep &step, int column) const;

    const ImportPlan *m_plan = nullptr;
    bool m_hideUnchanged = false;
    std::vector<int> m_rows; // the steps shown
};

// How the preview names a step's outcome: the import's own message for a problem.
QString situationText(const ImportStep &step);

} // namespace cotacao::app
