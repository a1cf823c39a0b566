#pragma once

namespace cotacao::remote {
class SocketConnection;
}

namespace cotacao::app::datasets {

// sckCompras as the main window sets it up: host "localhost", port 211, the server's name and
// GUID; not connected.
void configureConnection(remote::SocketConnection &connection);

} // namespace cotacao::app::datasets
