/*
 * Judges by environment variables alone and opens no connection, so it can run before the
 * application object exists.
 */
#include "DisplayCheck.h"

#include <QtGlobal>

namespace cotacao::app {

bool hasDisplay()
{
    // QT_QPA_PLATFORM counts as well, because a platform named there, such as offscreen, may need
    // no display server.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

const char *noDisplayAdvice()
{
    return "cotacao: nenhuma tela gráfica disponível (DISPLAY e WAYLAND_DISPLAY não definidos).\n"
           "Para executar sem tela, use um servidor X virtual:\n"
           "    xvfb-run -a cotacao\n";
}

} // namespace cotacao::app
