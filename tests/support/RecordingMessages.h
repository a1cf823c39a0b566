#pragma once

#include "app/ui/MessageService.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <functional>

namespace cotacao::testsupport {

// One message as the program showed it.
struct ShownMessage
{
    app::MessageType type = app::MessageType::Information;
    QString text;
    app::MessageButtons buttons = app::MessageButtons::Ok;
    QString caption;
    app::MessageAnswer answer = app::MessageAnswer::Ok; // what the recorder answered
    std::optional<app::MessageAnswer> defaultButton;    // as the program asked for it
    QString details;                                    // the text the user may unfold
};

// One file dialog as the program asked for it.
struct FileRequest
{
    bool save = false;
    QString filter;
    QString defaultSuffix;
    QString answer; // empty: cancelled
};

// A message service for tests: it records every message and file dialog, answers with what
// the test queued beforehand and, with nothing queued, with OK for OK boxes and the cautious
// answer (No, Cancel) for questions; file dialogs are then cancelled. Install it with
// ScopedMessageService.
class RecordingMessages final : public app::MessageService
{
public:
    void queueAnswer(app::MessageAnswer answer);
    void queueOpenFileName(const QString &fileName);
    // The dialog's answer; `selectedFilter` empty: the filter it opened with (the first).
    void queueSaveFileName(const QString &fileName, const QString &selectedFilter = QString());

    // Runs while a message is shown, before the answer is returned (to look at the program's
    // state at that moment).
    std::function<void(const ShownMessage &message)> onShow;

    const QList<ShownMessage> &shown() const { return m_shown; }
    const QList<FileRequest> &fileRequests() const { return m_files; }
    QStringList texts() const;
    int pendingAnswers() const { return int(m_answers.size()); }
    void clear();

    app::MessageAnswer show(QWidget *parent, app::MessageType type, const QString &text,
                            app::MessageButtons buttons = app::MessageButtons::Ok, const QString &caption = {},
                            std::optional<app::MessageAnswer> defaultButton = std::nullopt) override;
    app::MessageAnswer showWithDetails(QWidget *parent, app::MessageType type, const QString &text, const QString &details,
                                       app::MessageButtons buttons = app::MessageButtons::Ok) override;
    QString openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override;
    QString saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix,
                         QString *selectedFilter = nullptr) override;

private:
    app::MessageAnswer record(ShownMessage message);
    QString nextFileName(QQueue<QString> &queue, bool save, const QString &filter, const QString &defaultSuffix);

    QQueue<app::MessageAnswer> m_answers;
    QQueue<QString> m_openNames;
    QQueue<QString> m_saveNames;
    QQueue<QString> m_saveFilters;
    QList<ShownMessage> m_shown;
    QList<FileRequest> m_files;
};

// Puts a message service in force for its lifetime (and none afterwards).
class ScopedMessageService final
{
public:
    explicit ScopedMessageService(app::MessageService &service) { app::setMessageService(&service); }
    ~ScopedMessageService() { app::setMessageService(nullptr); }
    ScopedMessageService(const ScopedMessageService &) = delete;
    ScopedMessageService &operator=(const ScopedMessageService &) = delete;
};

const char *messageTypeName(app::MessageType type);
const char *messageButtonsName(app::MessageButtons buttons);

} // namespace cotacao::testsupport
