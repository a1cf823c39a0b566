// --version and --help of the built program: answered on the terminal without a screen, before
// any window, and nothing else on its command line changes that.
#include "data/Version.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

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
    QTest::newRow("version after another argument")
        << QStringList{QStringLiteral("qualquer"), QStringLiteral("--version")} << version;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QStringLiteral("Uso: cotacao");
}

void InformationArgumentsTest::answeredWithoutAScreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(QLatin1String(cotacao::kVersion)).hasMatch());
    const QString program = qEnvironmentVariable("COTACAO_BIN_DIR") + QStringLiteral("/cotacao");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + QStringLiteral(" is not built")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(printed.startsWith(output), qPrintable(printed));
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(InformationArgumentsTest)
#include "test_information_arguments.moc"
