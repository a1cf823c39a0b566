#pragma once

namespace cotacao::app {

// Sends the errors that the data layer reports outside any handler (a refusal raised inside a
// reconcile) to the message service's default error display, over the active window.
void routeDefaultErrorsToMessages();

} // namespace cotacao::app
