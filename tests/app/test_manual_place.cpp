// Which manual the Help button opens: the one beside the program first, then the installed one.
#include "app/ManualLocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each row creates some, both or none of two candidate files, then asks manualPathFor which path
// it picks.
class ManualPlaceTest final : public QObject
{
    Q_OBJECT

private slots:
    void besideFirstThenInstalled_data();
    void besideFirstThenInstalled();
};

// The last row fixes the fallback: with neither file present the path beside the program is still
// returned, not an empty one.
void ManualPlaceTest::besideFirstThenInstalled_data()
{
    QTest::addColumn<bool>("besideExists");
    QTest::addColumn<bool>("installedExists");
    QTest::addColumn<bool>("opensBeside");
    QTest::newRow("both") << true << true << true;
    QTest::newRow("beside only") << true << false << true;
    QTest::newRow("installed only") << false << true << false;
    QTest::newRow("neither: the desktop reports it") << false << false << true;
}

void ManualPlaceTest::besideFirstThenInstalled()
{
    QFETCH(bool, besideExists);
    QFETCH(bool, installedExists);
    QFETCH(bool, opensBeside);
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin"));
    const QString installed = root.filePath(QStringLiteral("share/cotacao/manual.pdf"));
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(root.filePath(QStringLiteral("share/cotacao"))));
    const QString beside = program + QStringLiteral("/manual.pdf");
    // Opening for writing is enough to create the file. It stays empty, since the choice is tested
    // on existence and not on content.
    for (const auto &[path, wanted] : {std::pair{beside, besideExists}, std::pair{installed, installedExists}}) {
        if (!wanted)
            continue;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Both paths are built from the same temporary root, so an installed manual on the machine
    // cannot affect the result.
    QCOMPARE(cotacao::app::manualPathFor(program, installed), opensBeside ? beside : installed);
}

// Only paths and files are used, so no display is needed.
QTEST_GUILESS_MAIN(ManualPlaceTest)
#include "test_manual_place.moc"
