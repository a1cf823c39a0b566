#pragma once

#include "Backend.h"

#include <QString>
#include <QStringList>

namespace cotacao::server {

struct ListenAddress
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 211;
};

struct ServerOptions
{
    BackendOptions backend;
    ListenAddress listen;
    qint64 maxFrameBytes = 64 * 1024 * 1024;
    int readTimeoutMs = 30000; // silence allowed in the middle of a frame, and before the login
    int maxSessions = 200;
    bool logRequests = false; // log every provider request, command texts included (debugging)
    bool initSchema = false;  // create the empty reference schema and end
    QString backupTo;         // copy the SQLite database to this new file and end
};

// "host:port", "[v6]:port", "host" (port 211) or ":port" (127.0.0.1). Throws Error.
ListenAddress parseListenAddress(const QString &text);

// The command line (arguments without the program name). Throws Error with the usage on
// anything it cannot use; "--help" throws Error with the usage text as well.
ServerOptions parseServerOptions(const QStringList &arguments);

QString serverUsage();

} // namespace cotacao::server
