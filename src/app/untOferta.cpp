/*
 * Runs a small dialog whose four edits are bound, through the data source, to the current row of
 * the offers dataset. The caller puts that row in insert state; the dialog itself only fills,
 * checks, posts or cancels it. Confirming writes the edits to the row, checks it, posts and
 * applies; leaving by another way goes through reject, which drops a row still being inserted. Key
 * presses of the edits and buttons come first to eventFilter, which hands them to the key
 * handlers.
 */
#include "untOferta.h"

#include "app/cotacao/OfferActions.h"
#include "app/db/DBEdit.h"
#include "app/db/DataSource.h"
#include "app/db/FieldText.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/WindowFont.h"
#include "data/ClientDataSet.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>

using namespace cotacao;
using namespace cotacao::app;

TfrmOferta *frmOferta = nullptr;

namespace {

constexpr int kLabelHeight = 13;
constexpr int kEditHeight = 21;

} // namespace

// The data source is kept as a plain pointer and is used up to reject, so it must outlive the
// dialog.
TfrmOferta::TfrmOferta(DataSource *dtsCotacaoOferta, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , m_source(dtsCotacaoOferta)
{
    setObjectName(QStringLiteral("frmOferta"));
    setWindowTitle(QStringLiteral("Oferta de produtos"));
    setFixedSize(446, 197);
    setFont(windowFont());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    // The frame is created before the labels and edits because Qt stacks later siblings above
    // earlier ones; created after them, it would lie over them and take their clicks.
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(0, 0, 446, 145);

    lblCodProFabr = addLabel(QStringLiteral("lblCodProFabr"), QStringLiteral("Cód.Fabricante"), {25, 23, 72, kLabelHeight});
    edtCodProFabr = addEdit(QStringLiteral("edtCodProFabr"), QStringLiteral("CODPROFABR"), lblCodProFabr,
                            {101, 18, 105, kEditHeight});
    lblFabricante = addLabel(QStringLiteral("lblFabricante"), QStringLiteral("Fabricante"), {48, 52, 50, kLabelHeight});
    edtFabricante = addEdit(QStringLiteral("edtFabricante"), QStringLiteral("FABRICANTE"), lblFabricante,
                            {101, 47, 329, kEditHeight});
    lblValor = addLabel(QStringLiteral("lblValor"), QStringLiteral("Valor"), {74, 81, 24, kLabelHeight});
    edtValor = addEdit(QStringLiteral("edtValor"), QStringLiteral("VALOR"), lblValor, {101, 76, 105, kEditHeight});
    lblInfCompl = addLabel(QStringLiteral("lblInfCompl"), QStringLiteral("Estoque disponível"), {7, 111, 91, kLabelHeight});
    edtinfCompl = addEdit(QStringLiteral("edtinfCompl"), QStringLiteral("ESTOQUE"), lblInfCompl,
                          {101, 106, 100, kEditHeight});

    btnConfirmar = addButton(QStringLiteral("btnConfirmar"), QStringLiteral("&Confirmar"), 122,
                             style()->standardIcon(QStyle::SP_DialogApplyButton));
    btnCancelar = addButton(QStringLiteral("btnCancelar"), QStringLiteral("Ca&ncelar"), 223,
                            style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(btnConfirmar, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnConfirmarClick(); }); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { guarded(this, [this] { btnCancelarClick(); }); });

    // This chain is also the path of Enter, Down and Up, since edtCodProFabrKeyDown moves with
    // focusNextChild and focusPreviousChild. A new control has to be placed in it.
    setTabOrder(edtCodProFabr, edtFabricante);
    setTabOrder(edtFabricante, edtValor);
    setTabOrder(edtValor, edtinfCompl);
    setTabOrder(edtinfCompl, btnConfirmar);
    setTabOrder(btnConfirmar, btnCancelar);
    edtCodProFabr->setFocus();

    // Centres the client area on the free part of the screen. With a free area of 1920 by 1040 at
    // the origin, the centre is (959, 519), the dialog's own is (222, 98), and it moves to (737,
    // 421).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmOferta::~TfrmOferta() = default;

QLabel *TfrmOferta::addLabel(const QString &name, const QString &caption, const QRect &geometry)
{
    auto *label = new QLabel(caption, this);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(geometry);
    fitRightAlignedLabel(label);
    return label;
}

DBEdit *TfrmOferta::addEdit(const QString &name, const QString &field, QLabel *label, const QRect &geometry)
{
    auto *edit = new DBEdit(this);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setFrame(false);
    edit->setUpperCase(true);
    edit->setDataSource(m_source);
    edit->setDataField(field);
    label->setBuddy(edit);
    edit->setAccessibleName(label->text());
    const data::ClientDataSet *offers = m_source ? m_source->dataSet() : nullptr;
    // The field type is read once, while the edit is built. Without a dataset, or with a field it
    // does not have yet, the edit gets no validator and accepts other characters too.
    if (offers && offers->fieldIndex(field) >= 0 && offers->field(field).type != data::FieldType::Text)
        edit->setValidator(new FieldCharValidator(offers->field(field).type, edit)); // number characters only
    // The filter sees the keys before the edit does; without it Enter and the arrows would not
    // move between the fields.
    edit->installEventFilter(this);
    return edit;
}

QPushButton *TfrmOferta::addButton(const QString &name, const QString &caption, int left, QIcon icon)
{
    auto *button = new QPushButton(std::move(icon), caption, this);
    button->setObjectName(name);
    button->setGeometry(left, 154, 98, 35);
    // The mark of the shortcut letter is taken out for screen readers: "Ca&ncelar" is announced as
    // "Cancelar".
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    // Enter and Esc belong to the key handlers, not to a default button. A click does not take
    // the focus, so an edit holding a text that is not a number is reported once, by Confirmar.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(this);
    return button;
}

// Order matters here: Esc is tried first for edits and buttons alike, then the keys of the edits,
// then Enter on a button. Returning true stops the key; returning false from an edit lets it go
// on, so Up and Down still reach the edit after the focus has moved.
bool TfrmOferta::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    const int key = keyEvent->key();
    bool taken = false;
    guarded(this, [&] { taken = FormKeyDown(key, keyEvent->modifiers()); });
    if (taken)
        return true;
    if (qobject_cast<DBEdit *>(watched)) {
        guarded(this, [&] { edtCodProFabrKeyDown(key, keyEvent->modifiers()); });
        // Enter has done its work; passed on, it would reach the dialog's default button.
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    if (auto *button = qobject_cast<QPushButton *>(watched); button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        button->click(); // a focused button is pressed by Enter
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmOferta::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_Escape)
        return false;
    btnCancelarClick();
    return true;
}

void TfrmOferta::edtCodProFabrKeyDown(int key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down)
        focusNextChild();
    else if (key == Qt::Key_Up)
        focusPreviousChild();
}

// Writes the edits in tab order and stops at the first one that fails. That edit gets the focus
// with its text selected, and the exception goes on, so btnConfirmarClick ends before its checks
// and the post.
void TfrmOferta::writeEdits()
{
    for (DBEdit *edit : {edtCodProFabr, edtFabricante, edtValor, edtinfCompl}) {
        try {
            edit->updateRecord();
        } catch (...) {
            edit->setFocus();
            edit->selectAll();
            throw;
        }
    }
}

// Hands the result back so that the checks can be chained: the first failure ends the chain, and
// the user gets one warning with the focus on the field to fill.
bool TfrmOferta::check(bool ok, const QString &warning, DBEdit *focus)
{
    if (ok)
        return true;
    messages().warning(this, warning);
    focus->setFocus();
    return false;
}

// Needs a source with a dataset whose row is being edited. With a code typed and the manufacturer
// blank, the first check passes, the second warns and focuses edtFabricante, and VALOR is not
// looked at. ESTOQUE is not checked, so it may stay empty.
void TfrmOferta::btnConfirmarClick()
{
    data::ClientDataSet &offers = *m_source->dataSet();
    writeEdits(); // what is typed in the focused edit counts too
    // Reads the row and not the edits, hence after writeEdits. Spaces alone count as empty.
    const auto given = [&offers](const char *field) {
        return !offers.asString(QString::fromLatin1(field)).trimmed().isEmpty();
    };
    if (!check(given("CODPROFABR"), QStringLiteral("Informe o código do fabricante!"), edtCodProFabr)
        || !check(given("FABRICANTE"), QStringLiteral("Informe o fabricante do produto!"), edtFabricante)
        || !check(valorInformado(offers.value(QStringLiteral("VALOR"))), QStringLiteral("Informe o valor do produto!"),
                  edtValor))
        return;
    // The closing guard is created after this line, so a post that throws leaves the dialog open
    // with what was typed.
    offers.post();
    // The offer is posted: the dialog closes even when the apply fails (the error is shown and
    // the offer waits in the change log for the next apply).
    const auto close = qScopeGuard([this] { accept(); });
    offers.applyUpdates(0);
}

void TfrmOferta::btnCancelarClick()
{
    reject();
}

// Only a row in insert state is cancelled; one that btnConfirmarClick has posted is left alone. A
// missing source or dataset is accepted.
void TfrmOferta::cancelNewRow()
{
    data::ClientDataSet *offers = m_source ? m_source->dataSet() : nullptr;
    if (offers && offers->state() == data::DataSetState::Insert)
        offers->cancel();
}

// Qt calls this directly for the close box, outside the guards of the button and key handlers, so
// the cancel has a guard of its own. The row is dropped before the dialog closes.
void TfrmOferta::reject()
{
    guarded(this, [this] { cancelNewRow(); });
    QDialog::reject();
}
