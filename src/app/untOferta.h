#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace cotacao::app {
class DataSource;
class DBEdit;
} // namespace cotacao::app

// The offer dialog: its edits write the offer row being inserted in the main window's offers
// dataset (through dtsCotacaoOferta). Confirmar checks, posts and applies; Cancelar, Esc and
// the close box throw the new row away.
class TfrmOferta final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmOferta(cotacao::app::DataSource *dtsCotacaoOferta, QWidget *parent = nullptr);
    ~TfrmOferta() override;

    QFrame *Bevel1 = nullptr;
    QLabel *lblCodProFabr = nullptr;
    cotacao::app::DBEdit *edtCodProFabr = nullptr;
    QLabel *lblFabricante = nullptr;
    cotacao::app::DBEdit *edtFabricante = nullptr;
    QLabel *lblValor = nullptr;
    cotacao::app::DBEdit *edtValor = nullptr;
    QLabel *lblInfCompl = nullptr;
    cotacao::app::DBEdit *edtinfCompl = nullptr;
    QPushButton *btnConfirmar = nullptr;
    QPushButton *btnCancelar = nullptr;

    void btnConfirmarClick();
    void btnCancelarClick();
    // Esc from any control cancels; true when the key was taken.
    bool FormKeyDown(int key, Qt::KeyboardModifiers shift);
    // Enter and Down go to the next control, Up to the previous one, wrapping at the ends.
    void edtCodProFabrKeyDown(int key, Qt::KeyboardModifiers shift);

    // Cancels the new row, then closes: Cancelar, Esc and the close box all come here.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    cotacao::app::DBEdit *addEdit(const QString &name, const QString &field, QLabel *label, const QRect &geometry);
    QLabel *addLabel(const QString &name, const QString &caption, const QRect &geometry);
    QPushButton *addButton(const QString &name, const QString &caption, int left, QIcon icon);
    void writeEdits();
    bool check(bool ok, const QString &warning, cotacao::app::DBEdit *focus);
    void cancelNewRow();

    cotacao::app::DataSource *m_source;
};

// The dialog while an offer is being added.
extern TfrmOferta *frmOferta;
