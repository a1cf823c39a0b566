/*
 * Holds the pointer to the service in force and the logic that needs no real dialog: the default
 * error text, the cautious answers and the title. showDefaultError ends in the virtual show, so an
 * installed service receives default errors like any other message. The pointer is not owned: a
 * service must be installed before the first call to messages() and outlive its use.
 */
#include "MessageService.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cotacao::app {

MessageAnswer MessageService::showWithDetails(QWidget *parent, MessageType type, const QString &text, const QString &,
                                              MessageButtons buttons)
{
    return show(parent, type, text, buttons);
}

namespace {
MessageService *g_service = nullptr;
}

void MessageService::showDefaultError(QWidget *parent, const QString &message)
{
    QString text = message;
    // The test is on the character code: "Falhou" gains a stop, while "Falhou." and "Falhou!" stay
    // as they are, '!' being below '.'.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += u'.';
    show(parent, MessageType::Error, text, MessageButtons::Ok, applicationTitle());
}

MessageAnswer escapeAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    }
    return MessageAnswer::Ok;
}

MessageService &messages()
{
    Q_ASSERT_X(g_service, "messages()", "no message service installed");
    return *g_service;
}

void setMessageService(MessageService *service)
{
    g_service = service;
}

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    // Cuts at the first stop, not the last: "COTACAO.x.exe" becomes "COTACAO", and "Cotacao" after
    // the change of case below.
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

} // namespace cotacao::app
