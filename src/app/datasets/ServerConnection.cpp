/*
 * Points the connection object it is given at the purchasing server by host, port, name and GUID,
 * and leaves opening it to the caller.
 */
#include "ServerConnection.h"

#include "protocol/Identity.h"
#include "remote/SocketConnection.h"

namespace cotacao::app::datasets {

void configureConnection(remote::SocketConnection &connection)
{
    connection.setHost(QStringLiteral("localhost"));
    connection.setPort(protocol::kDefaultPort);
    connection.setServerName(QString::fromLatin1(protocol::kServerName));
    connection.setServerGuid(QString::fromLatin1(protocol::kServerGuid));
}

} // namespace cotacao::app::datasets
