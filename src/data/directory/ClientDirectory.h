#pragma once

#include "ClientEntries.h"
#include "SenhaProtector.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cotacao::data::directory {

struct LoadedDirectory
{
    QList<ClientEntry> entries;
    QStringList unreadableSenhas; // names of the entries whose protected password did not open
};

// The message telling the user which stored passwords have to be typed again.
QString unreadableSenhaMessage(const QStringList &names);

// The entries a directory file's bytes hold (see DirectoryFile::load); throws cotacao::Error with
// the reason when they are not a directory.
LoadedDirectory readDirectory(const QByteArray &bytes, SenhaProtector &protector);

// The directory file CotacaoClientes.xml.
class DirectoryFile final
{
public:
    // CotacaoClientes.xml in the program's folder when that is writable (a copy run from its
    // folder); otherwise (an installed program) in the user's data folder.
    static QString defaultPath();
    static QString defaultPathFor(const QString &programFolder);
    // Tests point the program's directory file elsewhere; empty restores the default.
    static void setPathOverride(const QString &path);
    static QString path();

    explicit DirectoryFile(QString filePath = path(), SenhaProtector protector = SenhaProtector());

    const QString &filePath() const { return m_filePath; }
    bool exists() const;

    // A missing or empty file is an empty directory. Throws cotacao::Error when the file cannot
    // be read as a directory.
    LoadedDirectory load();
    // Replaces the whole file at once; on failure the old file stays whole. Throws cotacao::Error.
    void save(const QList<ClientEntry> &entries);

private:
    QString m_filePath;
    SenhaProtector m_protector;
};

} // namespace cotacao::data::directory
