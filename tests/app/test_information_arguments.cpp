// --version and --help of the built program: answered on the terminal without a screen, before
// any window, and nothing else on its command line changes that.
#include "ProgramWithoutScreen.h"
#include "data/Version.h"

#include <QRegularExpression>
#include <QTest>

// Each case starts the built program as a process of its own, so what is checked is its exit code
// and its two output streams.
class InformationArgumentsTest final : public QObject
{
    Q_OBJECT

private slots:
    void answeredWithoutAScreen_data();
    void answeredWithoutAScreen();
};

void InformationArgumentsTest::answeredWithoutAScreen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    const QString version = QStringLiteral("cotacao %1\n").arg(QLatin1String(cotacao::kVersion));
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << version;
    // The unknown word in front must neither hide --version nor add a line of its own.
    QTest::newRow("version after another argument")
        << QStringList{QStringLiteral("qualquer"), QStringLiteral("--version")} << version;
    // Just the beginning of the help is given, as the output is compared with startsWith() below.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QStringLiteral("Uso: cotacao");
}

void InformationArgumentsTest::answeredWithoutAScreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    // Guards the version cases: with an empty kVersion the expected text would be little more than
    // the program's name.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(QLatin1String(cotacao::kVersion)).hasMatch());
    const cotacao::testsupport::ProgramRun run = cotacao::testsupport::runProgramWithoutScreen(arguments);
    QVERIFY2(run.started, qPrintable(run.standardError));
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.standardOutput.startsWith(output), qPrintable(run.standardOutput));
    QCOMPARE(run.standardError, QString());
}

// No QGuiApplication is created for the test itself, so it needs no screen either.
QTEST_GUILESS_MAIN(InformationArgumentsTest)
#include "test_information_arguments.moc"
