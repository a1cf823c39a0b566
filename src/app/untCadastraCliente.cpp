/*
 * Builds a fixed-size form of four edits bound to the caller's data source, and decides when it
 * may close with OK. The constructor sets the font first, then builds the two panels, then chains
 * the tab order through them. Leaving the CNPJ edit checks its value at once, while Confirm only
 * looks for missing fields and reports the first one. Accepting does not write the edits to the
 * record, so the caller runs updateRecord afterwards. Button clicks and the CNPJ exit run inside
 * guarded.
 */
#include "untCadastraCliente.h"

#include "app/db/DBEdit.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/WindowFont.h"
#include "data/Cnpj.h"
#include "data/directory/ClientEntries.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

using namespace cotacao;
using namespace cotacao::app;

// Neither the constructor nor the destructor touches this pointer, so the code that shows the
// dialog has to set and clear it.
TfrmCadastraCliente *frmCadastraCliente = nullptr;

namespace {

// Labels are right-aligned so that their text ends here, beside the edits.
constexpr int kLabelRight = 102;

// A child widget shows its parent's background unless it fills its own, so the white palette needs
// autoFillBackground to be seen.
QWidget *whitePanel(const QString &name, const QRect &geometry, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setGeometry(geometry);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    panel->setFocusPolicy(Qt::TabFocus); // the panel itself is a stop of the tab cycle
    return panel;
}

// The width follows from x: a label at 25 gets 77 pixels and ends at 102, four pixels before the
// edits at 106. If the text needs more, fitRightAlignedLabel moves only the left side.
QLabel *label(const QString &name, const QString &caption, int x, int y, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(x, y, kLabelRight - x, 13);
    fitRightAlignedLabel(label);
    return label;
}

QPushButton *button(const QString &name, const QString &caption, QStyle::StandardPixmap icon, int x, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    // No default button: Enter presses nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    // The mnemonic mark is dropped for screen readers: "&Confirmar" is announced as "Confirmar".
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    button->setGeometry(x, 8, 105, 37);
    return button;
}

} // namespace

TfrmCadastraCliente::TfrmCadastraCliente(DataSource *dtsCliente, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmCadastraCliente"));
    setWindowTitle(QStringLiteral("Cadastrar novo cliente"));
    setFixedSize(576, 207);
    // Set before the panels are built, because the labels inherit this font and are measured with
    // it as they are created.
    setFont(windowFont());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    buildParametros(dtsCliente);
    buildBotoes();
    // Each call places its second widget right after its first, so the chain has to be written
    // from start to end. Both panels are stops in it.
    setTabOrder(pnlParametros, edtNome);
    setTabOrder(edtNome, edtCnpj);
    setTabOrder(edtCnpj, edtEndereco);
    setTabOrder(edtEndereco, edtSenha);
    setTabOrder(edtSenha, pnlBotoes);
    setTabOrder(pnlBotoes, btnConfirmar);
    setTabOrder(btnConfirmar, btnCancelar);
    // No control is named as the first: the dialog opens on the panel itself.
    pnlParametros->setFocus();

    // With an available area of 1920 by 1040 at the origin, the centre is (959, 519) and the
    // dialog's own is (287, 103), so it moves to (672, 416). Without a screen the position is left
    // alone.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmCadastraCliente::~TfrmCadastraCliente() = default;

void TfrmCadastraCliente::buildParametros(DataSource *dtsCliente)
{
    pnlParametros = whitePanel(QStringLiteral("pnlParametros"), QRect(0, 0, 576, 157), this);
    pnlParametros->setAccessibleName(QStringLiteral("Dados do cliente"));
    lblNome = label(QStringLiteral("lblNome"), QStringLiteral("Nome do cliente"), 25, 37, pnlParametros);
    lblCnpj = label(QStringLiteral("lblCnpj"), QStringLiteral("Meu CNPJ"), 51, 63, pnlParametros);
    lblEndereco = label(QStringLiteral("lblEndereco"), QStringLiteral("Servidor do cliente"), 14, 90, pnlParametros);
    lblSenha = label(QStringLiteral("lblSenha"), QStringLiteral("Senha"), 71, 117, pnlParametros);

    edtNome = addEdit(QStringLiteral("edtNome"), QStringLiteral("Nome"), lblNome, 32, 448, dtsCliente);
    edtCnpj = addEdit(QStringLiteral("edtCnpj"), QStringLiteral("CNPJ"), lblCnpj, 58, 182, dtsCliente);
    // 18 is the length of a complete CNPJ with its punctuation: 14 digits and 4 separators.
    edtCnpj->setEditMaxLength(18);
    edtCnpj->setEditMask(QString::fromLatin1(data::directory::kCnpjMask));
    connect(edtCnpj, &DBEdit::exited, this, [this] { guarded(this, [&] { edtCnpjExit(); }); });
    edtEndereco = addEdit(QStringLiteral("edtEndereco"), QStringLiteral("Endereco"), lblEndereco, 85, 448, dtsCliente);
    // No label is passed, so addEdit sets neither a buddy nor an accessible name; the name is
    // taken from lblSenha by hand.
    edtSenha = addEdit(QStringLiteral("edtSenha"), QStringLiteral("Senha"), nullptr, 112, 184, dtsCliente);
    edtSenha->setAccessibleName(lblSenha->text());
    edtSenha->setPasswordChar(QLatin1Char('*'));
    QFont senhaFont(QStringLiteral("Arial"));
    senhaFont.setBold(true);
    senhaFont.setPixelSize(19);
    edtSenha->setFont(senhaFont);
}

// Creates one edit in pnlParametros, which must already exist, and binds it to a field of the data
// source. The label may be null; otherwise its mnemonic and text serve the edit. Upper case is
// switched on for each of the four, the password included.
DBEdit *TfrmCadastraCliente::addEdit(const QString &name, const QString &field, QLabel *label, int y, int width,
                                     DataSource *dtsCliente)
{
    auto *edit = new DBEdit(pnlParametros);
    edit->setObjectName(name);
    edit->setGeometry(106, y, width, 21);
    edit->setFrame(false);
    edit->setUpperCase(true);
    edit->setDataSource(dtsCliente);
    edit->setDataField(field);
    if (label) {
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
    }
    return edit;
}

void TfrmCadastraCliente::buildBotoes()
{
    // This panel starts where the upper one ends: 157 + 50 gives the dialog's fixed height of 207.
    pnlBotoes = whitePanel(QStringLiteral("pnlBotoes"), QRect(0, 157, 576, 50), this);
    pnlBotoes->setAccessibleName(QStringLiteral("Botões"));
    btnConfirmar = button(QStringLiteral("btnConfirmar"), QStringLiteral("&Confirmar"), QStyle::SP_DialogApplyButton, 350,
                          pnlBotoes);
    btnCancelar = button(QStringLiteral("btnCancelar"), QStringLiteral("&Sair"), QStyle::SP_DialogCloseButton, 456,
                         pnlBotoes);
    connect(btnConfirmar, &QPushButton::clicked, this, [this] { guarded(this, [&] { btnConfirmarClick(); }); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { guarded(this, [&] { btnCancelarClick(); }); });
}

// The fields are tested from top to bottom and the first missing one ends the chain, so one click
// gives at most one warning. Text made only of spaces counts as missing. The dialog stays open
// unless the last branch is reached.
void TfrmCadastraCliente::btnConfirmarClick()
{
    // The masked text can hold the separators even when no digit was typed, so the bare
    // 18-character pattern counts as empty too.
    const QString cnpj = edtCnpj->maskedText();
    if (edtNome->text().trimmed().isEmpty()) {
        messages().warning(this, QStringLiteral("Informe o cliente!"));
    } else if (cnpj.trimmed().isEmpty() || cnpj == QLatin1String("  .   .   /    -  ")) {
        messages().warning(this, QStringLiteral("Informe o CNPJ!"));
    } else if (edtEndereco->text().trimmed().isEmpty()) {
        messages().warning(this, QStringLiteral("Informe o endereço!"));
    } else if (edtSenha->text().trimmed().isEmpty()) {
        messages().warning(this, QStringLiteral("Informe a senha!"));
    } else {
        accept();
    }
}

void TfrmCadastraCliente::btnCancelarClick()
{
    reject();
}

void TfrmCadastraCliente::edtCnpjExit()
{
    ValidarCnpj(edtCnpj);
}

// Returns true for a CNPJ that is accepted or not entered at all, so the user can leave an empty
// edit without a message; Confirm is what insists on a value. The other verdicts show an error,
// bring the focus back and return false.
bool TfrmCadastraCliente::ValidarCnpj(DBEdit *edit)
{
    // The edit may be hidden or disabled by the time its exit is handled, and then the focus is
    // left where it is.
    const auto focusIfPossible = [edit] {
        if (edit->isVisible() && edit->isEnabled())
            edit->setFocus();
    };
    switch (data::verificarCnpj(edit->displayText())) {
    case data::CnpjVerdict::NotEntered:
    case data::CnpjVerdict::Accepted:
        return true;
    // An incomplete number is cleared and has to be typed again, whereas a mismatch below keeps
    // its digits for correction.
    case data::CnpjVerdict::Incomplete:
        messages().error(this, QStringLiteral("Cnpj não confere!"));
        edit->clearValue();
        focusIfPossible();
        return false;
    case data::CnpjVerdict::Mismatch:
        focusIfPossible();
        messages().error(this, QStringLiteral("Cnpj não confere!"));
        return false;
    }
    // Reached only by a value outside the four verdicts handled above, which counts as not valid.
    return false;
}

// Nothing in this class calls it: closing with OK leaves this step to the caller, before the post.
void TfrmCadastraCliente::updateRecord()
{
    for (DBEdit *edit : {edtNome, edtCnpj, edtEndereco, edtSenha})
        edit->updateRecord();
}

// Keys that the focused control does not take arrive here. QDialog's own handler would turn Esc
// into reject(), so these keys must not reach it.
void TfrmCadastraCliente::keyPressEvent(QKeyEvent *event)
{
    // Neither a default nor a cancel button: Enter and Esc do nothing here.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
