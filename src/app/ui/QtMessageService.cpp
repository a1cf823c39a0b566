/*
 * Shows the program's messages and file choices as Qt dialogs. Both message methods end in run(),
 * which builds the box, relabels its buttons, shows it through the modal runner and turns the
 * clicked button back into an answer. Opening and saving share runFileDialog and differ by its
 * mode. Nothing is kept between calls: each dialog lives on the stack for one call.
 */
#include "QtMessageService.h"

#include "ModalRunner.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace cotacao::app {

namespace {

// Takes the parent's top-level window, so the dialog belongs to the whole window and not to a
// control in it. With no parent and no active window the result is null and the dialog has no
// owner.
QWidget *ownerOr(QWidget *parent)
{
    return parent ? parent->window() : QApplication::activeWindow();
}

QMessageBox::Icon iconOf(MessageType type)
{
    switch (type) {
    case MessageType::Warning:
        return QMessageBox::Warning;
    case MessageType::Error:
        return QMessageBox::Critical;
    case MessageType::Information:
        return QMessageBox::Information;
    case MessageType::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString captionOf(MessageType type)
{
    switch (type) {
    case MessageType::Warning:
        return QStringLiteral("Aviso");
    case MessageType::Error:
        return QStringLiteral("Erro");
    case MessageType::Information:
        return QStringLiteral("Informação");
    case MessageType::Confirmation:
        return QStringLiteral("Confirmação");
    }
    return {};
}

struct ButtonText
{
    QMessageBox::StandardButton button;
    const char *text;
    MessageAnswer answer;
};

// Ties each Qt button to its label and its answer. run() walks this table to relabel, to choose
// the default and to read the click, so a button added to buttonsOf() needs a row here too.
constexpr ButtonText kButtons[] = {
    {QMessageBox::Ok, "OK", MessageAnswer::Ok},
    {QMessageBox::Yes, "&Sim", MessageAnswer::Yes},
    {QMessageBox::No, "&Não", MessageAnswer::No},
    {QMessageBox::Cancel, "Cancelar", MessageAnswer::Cancel},
};

QMessageBox::StandardButtons buttonsOf(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return QMessageBox::Ok;
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QString runFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter, const QString &defaultSuffix,
                      QString *selectedFilter = nullptr)
{
    QFileDialog dialog(ownerOr(parent));
    dialog.setAcceptMode(mode);
    // Opening demands a file that exists; saving also accepts a name not there yet.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setWindowTitle(mode == QFileDialog::AcceptOpen ? QStringLiteral("Abrir") : QStringLiteral("Salvar como"));
    dialog.setNameFilter(filter);
    QString suffix = defaultSuffix;
    // ".xls" becomes "xls", the form without a dot in which Qt keeps a suffix.
    if (suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    // On a cancel `selectedFilter` is left untouched, so the caller must look at the returned name
    // first.
    if (modals().run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

} // namespace

MessageAnswer QtMessageService::show(QWidget *parent, MessageType type, const QString &text, MessageButtons buttons,
                                     const QString &caption, std::optional<MessageAnswer> defaultButton)
{
    return run(parent, type, text, {}, buttons, caption, defaultButton);
}

MessageAnswer QtMessageService::showWithDetails(QWidget *parent, MessageType type, const QString &text,
                                                const QString &details, MessageButtons buttons)
{
    return run(parent, type, text, details, buttons, {}, std::nullopt);
}

MessageAnswer QtMessageService::run(QWidget *parent, MessageType type, const QString &text, const QString &details,
                                    MessageButtons buttons, const QString &caption,
                                    std::optional<MessageAnswer> defaultButton)
{
    QMessageBox box(iconOf(type), caption.isEmpty() ? captionOf(type) : caption, text, buttonsOf(buttons), ownerOr(parent));
    // Empty details add no unfolding button, which is why show() can share this path.
    box.setDetailedText(details);
    for (const ButtonText &entry : kButtons) {
        // box.button() gives null for a button this box does not have, so the whole table can be
        // walked for any set.
        if (QAbstractButton *button = box.button(entry.button))
            button->setText(QString::fromUtf8(entry.text));
    }
    for (const ButtonText &entry : kButtons) {
        // An unset default equals no answer, and one the box lacks is skipped; asking for Cancel
        // in a Yes/No box leaves Qt's own choice in place.
        if (defaultButton == entry.answer && box.button(entry.button))
            box.setDefaultButton(entry.button);
    }
    // Escape and the window's close control then count as this button. The choice must agree with
    // escapeAnswer(), so that closing the box means the same by either route.
    box.setEscapeButton(box.button(buttons == MessageButtons::YesNo      ? QMessageBox::No
                                   : buttons == MessageButtons::OkCancel ? QMessageBox::Cancel
                                                                         : QMessageBox::Ok));
    modals().run(box);
    // The answer comes from the box, not from the runner's result. A runner that returns without a
    // click leaves this null, and the cautious answer at the end applies.
    const QAbstractButton *clicked = box.clickedButton();
    for (const ButtonText &entry : kButtons) {
        if (clicked && clicked == box.button(entry.button))
            return entry.answer;
    }
    return escapeAnswer(buttons);
}

QString QtMessageService::openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix)
{
    return runFileDialog(parent, QFileDialog::AcceptOpen, filter, defaultSuffix);
}

QString QtMessageService::saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix,
                                       QString *selectedFilter)
{
    return runFileDialog(parent, QFileDialog::AcceptSave, filter, defaultSuffix, selectedFilter);
}

} // namespace cotacao::app
