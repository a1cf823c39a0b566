#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QStringList>

class QPushButton;
class QTableWidget;

// The "Histórico de envios": what this computer sent of the open quotation and what the server
// answered, newest first; "Salvar como CSV" writes it as the supplier's proof.
class TfrmHistoricoEnvios final : public QDialog
{
    Q_OBJECT

public:
    TfrmHistoricoEnvios(const QList<QStringList> &rows, QWidget *parent = nullptr);

    QTableWidget *grdEnvios = nullptr;
    QPushButton *btnSalvarCsv = nullptr;
    QPushButton *btnFechar = nullptr;

    void btnSalvarCsvClick();

private:
    QList<QStringList> m_rows;
};
