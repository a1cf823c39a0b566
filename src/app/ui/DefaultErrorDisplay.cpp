/*
 * Registers a callback that looks up the service and the active window when an error arrives, so a
 * service installed later is still the one used.
 */
#include "DefaultErrorDisplay.h"

#include "MessageService.h"

#include "data/Error.h"

#include <QApplication>

namespace cotacao::app {

void routeDefaultErrorsToMessages()
{
    cotacao::setDefaultErrorDisplay(
        [](const QString &message) { messages().showDefaultError(QApplication::activeWindow(), message); });
}

} // namespace cotacao::app
