#pragma once

#include <QString>
#include <QtGlobal>

namespace cotacao::remote {

// A server address as the client directory stores it: "host", "host:port", "[v6]:port",
// "[v6]" or a bare IPv6 address (taken as the host). Without a port, 211.
struct Endereco
{
    QString host;
    quint16 port = 0;
};

// Throws cotacao::Error with a Portuguese message for an empty host or an invalid port.
Endereco parseEndereco(const QString &text);

} // namespace cotacao::remote
