#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace cotacao::app {
class DataSource;
class DBEdit;
} // namespace cotacao::app

// The client registration dialog: edits the directory's current entry in place through the
// search window's data source; ends with OK when all four fields are given.
class TfrmCadastraCliente : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmCadastraCliente(cotacao::app::DataSource *dtsCliente, QWidget *parent = nullptr);
    ~TfrmCadastraCliente() override;

    QWidget *pnlParametros = nullptr;
    QLabel *lblNome = nullptr;
    QLabel *lblCnpj = nullptr;
    QLabel *lblEndereco = nullptr;
    QLabel *lblSenha = nullptr;
    cotacao::app::DBEdit *edtNome = nullptr;
    cotacao::app::DBEdit *edtCnpj = nullptr;
    cotacao::app::DBEdit *edtEndereco = nullptr;
    cotacao::app::DBEdit *edtSenha = nullptr;
    QWidget *pnlBotoes = nullptr;
    QPushButton *btnConfirmar = nullptr;
    QPushButton *btnCancelar = nullptr;

    void btnConfirmarClick();
    void btnCancelarClick();
    void edtCnpjExit();

    // Writes what the edits hold into the entry; the caller posts it.
    void updateRecord();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildParametros(cotacao::app::DataSource *dtsCliente);
    void buildBotoes();
    cotacao::app::DBEdit *addEdit(const QString &name, const QString &field, QLabel *label, int y, int width,
                                  cotacao::app::DataSource *dtsCliente);
    bool ValidarCnpj(cotacao::app::DBEdit *edit);
};

// The dialog while a New or Change action shows it.
extern TfrmCadastraCliente *frmCadastraCliente;
