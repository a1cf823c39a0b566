#pragma once

#include "MessageService.h"

#include "data/Error.h"

#include <exception>
#include <utility>

class QWidget;

namespace cotacao::app {

// Every event handler runs inside this guard: an error that the handler does not catch ends the
// handler and goes to the default error display, and the program goes on. No exception ever
// crosses the Qt event loop.
template<typename Handler>
void guarded(QWidget *parent, Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const cotacao::Error &e) {
        messages().showDefaultError(parent, e.message());
    } catch (const std::exception &e) {
        messages().showDefaultError(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        messages().showDefaultError(parent, QStringLiteral("Erro inesperado"));
    }
}

} // namespace cotacao::app
