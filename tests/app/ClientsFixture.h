#pragma once

#include "RecordingMessages.h"

#include "data/directory/ClientDirectory.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace cotacao::testsupport {

// A directory file and a key file of the test's own, and a message recorder in force.
class ClientsEnvironment final
{
public:
    ClientsEnvironment()
        : m_scoped(messages)
    {
        QStandardPaths::setTestModeEnabled(true);
        data::directory::DirectoryFile::setPathOverride(directoryPath());
        data::directory::SenhaProtector::setKeyFilePathOverride(keyPath());
    }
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

    RecordingMessages messages;

private:
    QTemporaryDir m_dir;
    ScopedMessageService m_scoped;
};

// Types text into the widget; unlike QTest::keyClicks it also takes letters outside ASCII.
inline void typeText(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Runs `drive` on the modal window of type W as soon as it is shown (a modal loop started right
// after this call). Gives up after about five seconds, leaving the test to fail on its checks.
template <typename W>
void onNextModal(std::function<void(W *)> drive, int triesLeft = 500)
{
    QTimer::singleShot(10, [drive = std::move(drive), triesLeft] {
        if (auto *window = qobject_cast<W *>(QApplication::activeModalWidget())) {
            if (window->isVisible()) {
                drive(window);
                return;
            }
        }
        if (triesLeft > 0)
            onNextModal<W>(drive, triesLeft - 1);
    });
}

} // namespace cotacao::testsupport
