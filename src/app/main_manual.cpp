// Builds the user manual (manual.pdf) from its HTML source, with pictures of the real windows.
// Usage: cotacao-manual SOURCE.html OUTPUT.pdf
//        cotacao-manual --telas FOLDER   (writes each window's picture as FOLDER/NAME.png)
#include "manual/ManualBuilder.h"
#include "manual/ManualDemo.h"
#include "manual/ManualScreens.h"

#include "app/ui/MessageService.h"
#include "data/Error.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("uso: cotacao-manual TEXTO.html SAIDA.pdf\n"
                   "     cotacao-manual --telas PASTA\n",
                   stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2"); // sharper pictures in print
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); // the users' format
    cotacao::app::manual::SilentMessages messages;
    cotacao::app::setMessageService(&messages);

    cotacao::app::manual::ManualBuilder builder;
    cotacao::app::manual::addManualScreenshots(builder);
    try {
        if (qstrcmp(argv[1], "--telas") == 0) {
            for (const QString &name : builder.screenshotNames())
                builder.screenshot(name).save(QString::fromLocal8Bit(argv[2]) + u'/' + name + QStringLiteral(".png"));
            return 0;
        }
        builder.build(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const cotacao::Error &e) {
        std::fprintf(stderr, "cotacao-manual: %s\n", e.what());
        return 1;
    }
    return 0;
}
