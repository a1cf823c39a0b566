#include "untCotacao.h"

#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/MessageService.h"
#include "app/ui/QtMessageService.h"

#include <QApplication>

#include <cstdio>

namespace {

// Qt would abort with a terse message when there is no screen to draw on; say how to run it.
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char *argv[])
{
    if (!hasDisplay()) {
        std::fputs("cotacao: nenhuma tela gráfica disponível (DISPLAY e WAYLAND_DISPLAY não definidos).\n"
                   "Para executar sem tela, use um servidor X virtual:\n"
                   "    xvfb-run -a cotacao\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);

    cotacao::app::QtMessageService messageService;
    cotacao::app::setMessageService(&messageService);
    cotacao::app::routeDefaultErrorsToMessages();

    TfrmCotacao window;
    frmCotacao = &window;
    window.show();
    const int result = application.exec();
    frmCotacao = nullptr;
    return result;
}
