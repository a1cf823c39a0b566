#pragma once

#include "Backend.h"
#include "LoginThrottle.h"
#include "ServerIdentity.h"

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
    TlsOptions tls;
    qint64 maxFrameBytes = 64 * 1024 * 1024;
    int readTimeoutMs = 30000; // silence allowed in the middle of a frame, and before the login
    int maxSessions = 200;
    // Connections that have not logged in: in all, from one address, and the time they have
    // for hello and login together.
    int maxPending = 64;
    int maxPendingPerAddress = 16;
    int loginDeadlineMs = 10000;
    int frameDeadlineMs = 30000; // for a whole frame, from its first byte
    int maxSessionsPerSupplier = 8;
    int idleTimeoutMs = 600000; // a logged-in session silent that long is closed
    LoginThrottleOptions loginThrottle;
    bool logRequests = false;      // log every provider request, command texts included (debugging)
    bool initSchema = false;       // create the empty reference schema and end
    QString backupTo;              // copy the SQLite database to this new file and end
    bool renewCertificate = false; // a new self-signed certificate for the kept key, and end
    bool printFingerprint = false; // print the key's fingerprint and end
};

// "host:port", "[v6]:port", "host" (port 211) or ":port" (127.0.0.1). Throws Error.
ListenAddress parseListenAddress(const QString &text);

// The command line (arguments without the program name). Throws Error with the usage on
// anything it cannot use; "--help" throws Error with the usage text as well.
ServerOptions parseServerOptions(const QStringList &arguments);

QString serverUsage();

} // namespace cotacao::server
