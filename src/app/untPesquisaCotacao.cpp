#include "untPesquisaCotacao.h"

TfrmPesquisaCotacao *frmPesquisaCotacao = nullptr;

TfrmPesquisaCotacao::TfrmPesquisaCotacao(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPesquisaCotacao"));
    setWindowTitle(QStringLiteral("Pesquisa de Cotação"));
}

TfrmPesquisaCotacao::~TfrmPesquisaCotacao() = default;
