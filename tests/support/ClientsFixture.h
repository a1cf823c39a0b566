/*
 * Gives a test its own directory file and key file in a temporary folder, and puts a message
 * recorder and a modal driver in place for as long as the environment object lives. The path
 * overrides are static, so code that looks up the default paths meets the test's files too. A
 * separate helper types text into a widget.
 */
#pragma once

#include "ModalDriver.h"
#include "RecordingMessages.h"

#include "data/directory/ClientDirectory.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace cotacao::testsupport {

// A directory file and a key file of the test's own, a message recorder and a modal driver in
// force.
class ClientsEnvironment final
{
public:
    ClientsEnvironment()
        : m_scoped(messages)
        , m_scopedModals(modals)
    {
        QStandardPaths::setTestModeEnabled(true);
        data::directory::DirectoryFile::setPathOverride(directoryPath());
        data::directory::SenhaProtector::setKeyFilePathOverride(keyPath());
    }
    // This body runs before the members are destroyed, so the overrides are gone by the time m_dir
    // deletes its folder.
    ~ClientsEnvironment()
    {
        data::directory::DirectoryFile::setPathOverride({});
        data::directory::SenhaProtector::setKeyFilePathOverride({});
    }

    QString directoryPath() const { return m_dir.filePath(QStringLiteral("CotacaoClientes.xml")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("config/cotacao/chave-senhas")); }

    void writeDirectory(const QList<data::directory::ClientEntry> &entries) const
    {
        data::directory::DirectoryFile(directoryPath(), data::directory::SenhaProtector(keyPath()))
            .save(entries);
    }
    QList<data::directory::ClientEntry> readDirectory() const
    {
        return data::directory::DirectoryFile(directoryPath(),
                                              data::directory::SenhaProtector(keyPath()))
            .load()
            .entries;
    }
    // Goes around DirectoryFile, so a test can store content that save() would not produce.
    void writeBytes(const QByteArray &bytes) const
    {
        QFile file(directoryPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    QByteArray fileBytes() const
    {
        QFile file(directoryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Both must stay declared above m_scoped and m_scopedModals, which are built from them:
    // members are constructed in declaration order and destroyed in reverse.
    RecordingMessages messages;
    ModalDriver modals;

private:
    QTemporaryDir m_dir;
    ScopedMessageService m_scoped;
    ScopedModalRunner m_scopedModals;
};

// Types text into the widget; unlike QTest::keyClicks it also takes letters outside ASCII.
inline void typeText(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            // The letter travels as the event's text, with no key code of its own: 'ã' is 0xE3, so
            // it comes here, while 'a' is 0x61 and takes keyClick.
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

} // namespace cotacao::testsupport
