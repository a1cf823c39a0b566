/*
 * Plays the user's part in message boxes and file dialogs: a test queues replies, the program's
 * calls take them in first-in order, and each call is kept as a record. Both kinds of message go
 * through record and both file dialogs through nextFileName, which also decide what an empty queue
 * gives. Messages, open names and save names wait in separate queues, so a reply queued for one is
 * not used up by another.
 */
#include "RecordingMessages.h"

namespace cotacao::testsupport {

using app::MessageAnswer;
using app::MessageButtons;

void RecordingMessages::queueAnswer(MessageAnswer answer)
{
    m_answers.enqueue(answer);
}

void RecordingMessages::queueOpenFileName(const QString &fileName)
{
    m_openNames.enqueue(fileName);
}

void RecordingMessages::queueSaveFileName(const QString &fileName, const QString &selectedFilter)
{
    // Both queues grow together, even for an empty filter, so each name stays paired with its own
    // filter when saveFileName takes one from each.
    m_saveFilters.enqueue(selectedFilter);
    m_saveNames.enqueue(fileName);
}

QStringList RecordingMessages::texts() const
{
    QStringList result;
    for (const ShownMessage &message : m_shown)
        result.append(message.text);
    return result;
}

void RecordingMessages::clear()
{
    // The onShow hook is left in place; only queued replies and records go.
    m_answers.clear();
    m_openNames.clear();
    m_saveNames.clear();
    m_saveFilters.clear();
    m_shown.clear();
    m_files.clear();
}

MessageAnswer RecordingMessages::show(QWidget *, app::MessageType type, const QString &text, MessageButtons buttons,
                                      const QString &caption, std::optional<app::MessageAnswer> defaultButton)
{
    return record({type, text, buttons, caption, {}, defaultButton, {}});
}

MessageAnswer RecordingMessages::showWithDetails(QWidget *, app::MessageType type, const QString &text,
                                                 const QString &details, MessageButtons buttons)
{
    return record({type, text, buttons, {}, {}, std::nullopt, details});
}

MessageAnswer RecordingMessages::record(ShownMessage message)
{
    // The answer is taken and the message stored before onShow runs, so the hook finds this
    // message last in shown(), and a message shown from inside the hook takes the next queued
    // answer.
    message.answer = m_answers.isEmpty() ? app::escapeAnswer(message.buttons) : m_answers.dequeue();
    m_shown.append(message);
    if (onShow)
        onShow(message);
    return message.answer;
}

QString RecordingMessages::openFileName(QWidget *, const QString &filter, const QString &defaultSuffix)
{
    return nextFileName(m_openNames, false, filter, defaultSuffix);
}

QString RecordingMessages::saveFileName(QWidget *, const QString &filter, const QString &defaultSuffix,
                                        QString *selectedFilter)
{
    const QString chosen = m_saveFilters.isEmpty() ? QString() : m_saveFilters.dequeue();
    // Qt separates filters with two semicolons: from "A (*.a);;B (*.b)" section 0 is "A (*.a)".
    if (selectedFilter)
        *selectedFilter = chosen.isEmpty() ? filter.section(QStringLiteral(";;"), 0, 0) : chosen;
    return nextFileName(m_saveNames, true, filter, defaultSuffix);
}

QString RecordingMessages::nextFileName(QQueue<QString> &queue, bool save, const QString &filter,
                                        const QString &defaultSuffix)
{
    FileRequest request{save, filter, defaultSuffix, queue.isEmpty() ? QString() : queue.dequeue()};
    m_files.append(request);
    return request.answer;
}

const char *messageTypeName(app::MessageType type)
{
    switch (type) {
    case app::MessageType::Warning:
        return "warning";
    case app::MessageType::Error:
        return "error";
    case app::MessageType::Information:
        return "information";
    case app::MessageType::Confirmation:
        return "confirmation";
    }
    return "?";
}

const char *messageButtonsName(app::MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return "Ok";
    case MessageButtons::YesNo:
        return "YesNo";
    case MessageButtons::OkCancel:
        return "OkCancel";
    }
    return "?";
}

} // namespace cotacao::testsupport
