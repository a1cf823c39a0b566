#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace cotacao::app {

enum class MessageType { Warning, Error, Information, Confirmation };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

// Every message box and file dialog of the program goes through this service, so tests can give
// the next answers and read what was shown. No widget calls QMessageBox or QFileDialog directly.
class MessageService
{
public:
    virtual ~MessageService() = default;

    // defaultButton: the one Enter presses; none given, the box's own choice (the first).
    virtual MessageAnswer show(QWidget *parent, MessageType type, const QString &text,
                               MessageButtons buttons = MessageButtons::Ok, const QString &caption = {},
                               std::optional<MessageAnswer> defaultButton = std::nullopt) = 0;
    // The same with a details text the user may unfold; a service without a place for it shows
    // the message alone.
    virtual MessageAnswer showWithDetails(QWidget *parent, MessageType type, const QString &text, const QString &details,
                                          MessageButtons buttons = MessageButtons::Ok);
    // An empty result means the user cancelled.
    virtual QString openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) = 0;
    // `selectedFilter`, when given, receives the filter the user left chosen.
    virtual QString saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix,
                                 QString *selectedFilter = nullptr) = 0;

    // The default error display: the message (a full stop added when the last character's
    // code is above '.'), the application title as caption, an error icon and OK.
    void showDefaultError(QWidget *parent, const QString &message);

    void warning(QWidget *parent, const QString &text) { show(parent, MessageType::Warning, text); }
    void error(QWidget *parent, const QString &text) { show(parent, MessageType::Error, text); }
    void information(QWidget *parent, const QString &text) { show(parent, MessageType::Information, text); }
    bool confirm(QWidget *parent, const QString &text, std::optional<MessageAnswer> defaultButton = std::nullopt)
    {
        return show(parent, MessageType::Confirmation, text, MessageButtons::YesNo, {}, defaultButton)
            == MessageAnswer::Yes;
    }
};

// What a message box closed without a button means: the cautious answer.
MessageAnswer escapeAnswer(MessageButtons buttons);

// The service in force; the program installs the real one at start, tests a recorder.
MessageService &messages();
void setMessageService(MessageService *service);

// The application title: the program file's name cut at its first full stop, letters after
// the first in lower case.
QString applicationTitle();

} // namespace cotacao::app
