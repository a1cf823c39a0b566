#pragma once

#include <QDialog>

class TfrmPesquisaCotacao : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmPesquisaCotacao(QWidget *parent = nullptr);
    ~TfrmPesquisaCotacao() override;
};

// The one search window while a search runs; cleared when it is destroyed.
extern TfrmPesquisaCotacao *frmPesquisaCotacao;
