/*
 * Points a connection at the local machine, with port, server name and GUID from the constants in
 * remote; a caller that wants another host sets it after this call.
 */
#include "ServerContract.h"

#include "remote/Identity.h"
#include "remote/SocketConnection.h"

namespace cotacao::app::server {

void configureConnection(remote::SocketConnection &connection)
{
    connection.setHost(QStringLiteral("localhost"));
    connection.setPort(remote::kDefaultPort);
    connection.setServerName(QString::fromLatin1(remote::kServerName));
    connection.setServerGuid(QString::fromLatin1(remote::kServerGuid));
}

} // namespace cotacao::app::server
