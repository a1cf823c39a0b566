// Where the client directory lives: beside a program run from a folder it may write to, in the
// user's data folder for an installed one, and saved there even before that folder exists.
#include "data/directory/ClientDirectory.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace cotacao::data::directory;

class DirectoryPlaceTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void besideAProgramInAWritableFolder();
    void inTheDataFolderForAnInstalledProgram();
};

void DirectoryPlaceTest::besideAProgramInAWritableFolder()
{
    QTemporaryDir folder;
    QCOMPARE(DirectoryFile::defaultPathFor(folder.path()), folder.path() + QStringLiteral("/CotacaoClientes.xml"));
}

void DirectoryPlaceTest::inTheDataFolderForAnInstalledProgram()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QVERIFY(!data.isEmpty());
    QDir(data).removeRecursively();
    // A folder the program cannot write to (root may write anywhere that exists).
    const QString path = DirectoryFile::defaultPathFor(QStringLiteral("/nonexistent/usr/bin"));
    QCOMPARE(path, data + QStringLiteral("/CotacaoClientes.xml"));

    const QList<ClientEntry> entries{
        {QStringLiteral("Cia"), QStringLiteral("11.222.333/0001-81"), QStringLiteral("srv:211"), QString()}};
    DirectoryFile(path).save(entries);
    QCOMPARE(DirectoryFile(path).load().entries, entries);
    QDir(data).removeRecursively();
}

QTEST_GUILESS_MAIN(DirectoryPlaceTest)
#include "test_directory_place.moc"
