/*
 * Declares the Qt side of the program's messages and file pickers behind the MessageService
 * interface. The private static run takes the combined parameters of show and showWithDetails and,
 * being static, can read no state of the service object.
 */
#pragma once

#include "MessageService.h"

namespace cotacao::app {

// The message service of the running program: QMessageBox and QFileDialog, with Portuguese
// captions and button texts.
class QtMessageService final : public MessageService
{
public:
    // No defaultButton means that the caller names none, which differs from naming one of the
    // answers.
    MessageAnswer show(QWidget *parent, MessageType type, const QString &text, MessageButtons buttons = MessageButtons::Ok,
                       const QString &caption = {}, std::optional<MessageAnswer> defaultButton = std::nullopt) override;
    MessageAnswer showWithDetails(QWidget *parent, MessageType type, const QString &text, const QString &details,
                                  MessageButtons buttons = MessageButtons::Ok) override;
    QString openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override;
    // selectedFilter is an optional output: null means that the caller does not ask which filter
    // was chosen.
    QString saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix,
                         QString *selectedFilter = nullptr) override;

private:
    static MessageAnswer run(QWidget *parent, MessageType type, const QString &text, const QString &details,
                             MessageButtons buttons, const QString &caption, std::optional<MessageAnswer> defaultButton);
};

} // namespace cotacao::app
