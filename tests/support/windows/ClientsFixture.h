/*
 * Gives tests of the client directory files of their own and lets them check both the parsed
 * entries and the raw bytes. The program's path overrides and the reading and writing helpers use
 * the same two paths, so that a test and the program work on the same files. The overrides are
 * shared by the whole process, so two of these objects must not be alive at once.
 */
#pragma once

#include "KeyTyping.h"
#include "ModalDriver.h"
#include "RecordingMessages.h"

#include "app/untPesquisaCotacao.h"
#include "data/directory/ClientDirectory.h"

#include <QComboBox>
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
        // Qt's standard locations then point to test folders instead of the user's own. Nothing
        // here switches the mode off again.
        QStandardPaths::setTestModeEnabled(true);
        data::directory::DirectoryFile::setPathOverride(directoryPath());
        data::directory::SenhaProtector::setKeyFilePathOverride(keyPath());
    }
    ~ClientsEnvironment()
    {
        // The temporary folder is removed with this object, so an override left behind would name
        // a folder that no longer exists.
        data::directory::DirectoryFile::setPathOverride({});
        data::directory::SenhaProtector::setKeyFilePathOverride({});
    }

    QString directoryPath() const { return m_dir.filePath(QStringLiteral("CotacaoClientes.xml")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("config/cotacao/chave-senhas")); }

    void writeDirectory(const QList<data::directory::ClientEntry> &entries) const
    {
        data::directory::DirectoryFile(directoryPath(), data::directory::SenhaProtector(keyPath())).save(entries);
    }
    QList<data::directory::ClientEntry> readDirectory() const
    {
        return data::directory::DirectoryFile(directoryPath(), data::directory::SenhaProtector(keyPath())).load().entries;
    }
    // Goes around DirectoryFile, so a test can put down content that is no valid directory.
    void writeBytes(const QByteArray &bytes) const
    {
        QFile file(directoryPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    QByteArray fileBytes() const
    {
        QFile file(directoryPath());
        // A file that cannot be opened and an empty one both give an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The recorder and the driver are declared before the scoped members that refer to them, so
    // they are made first and destroyed last.
    RecordingMessages messages;
    ModalDriver modals;

private:
    QTemporaryDir m_dir;
    ScopedMessageService m_scoped;
    ScopedModalRunner m_scopedModals;
};

// The names the search window's client picker lists, in order.
inline QStringList pickerNames(const TfrmPesquisaCotacao &search)
{
    QStringList names;
    for (int i = 0; i < search.cbbCliente->count(); ++i)
        names.append(search.cbbCliente->itemText(i));
    return names;
}

} // namespace cotacao::testsupport
