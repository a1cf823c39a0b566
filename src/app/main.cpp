/*
 * Settles information arguments and a missing display before any QApplication exists, then
 * installs the message service and runs the main window until the event loop ends.
 */
#include "untCotacao.h"

#include "app/InformationArguments.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/DisplayCheck.h"
#include "app/ui/MessageService.h"
#include "app/ui/QtMessageService.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = cotacao::app::answerInformationArguments(argc, argv))
        return *answered;
    if (!cotacao::app::hasDisplay()) {
        std::fputs(cotacao::app::noDisplayAdvice(), stderr);
        return 1;
    }
    QApplication application(argc, argv);

    cotacao::app::QtMessageService messageService;
    cotacao::app::setMessageService(&messageService);
    cotacao::app::routeDefaultErrorsToMessages();

    // Declared after messageService, so the window is destroyed while the service still exists.
    TfrmCotacao window;
    frmCotacao = &window;
    window.show();
    const int result = application.exec();
    frmCotacao = nullptr;
    return result;
}
