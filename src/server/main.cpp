/*
 * Starts the server program: it merges the command line with the config file, runs an
 * administrator command if one was asked for, and otherwise prepares the TLS identity, opens the
 * backend and serves until a signal. SIGTERM and SIGINT reach the running server through a global
 * pointer, set before the handlers are installed and cleared once the server's loop returns. A
 * cotacao::Error on the way is printed to stderr and gives exit code 1.
 */
#include "Backend.h"
#include "ConfigFile.h"
#include "Log.h"
#include "SchemaInit.h"
#include "Server.h"
#include "ServerIdentity.h"
#include "ServerOptions.h"
#include "SqliteBackup.h"
#include "data/Version.h"
#include "tls/Fingerprint.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

// A signal handler is given only the signal number, so it finds the server through this global.
cotacao::server::Server *g_server = nullptr;

void onSignal(int)
{
    if (g_server)
        g_server->stop();
}

void installSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

// --init-schema, --backup-to, --fingerprint and --renew-cert do their work and end instead of
// serving.
bool runAdministratorCommand(const cotacao::server::ServerOptions &options)
{
    using namespace cotacao::server;
    // The first option set wins: with both initSchema and backupTo, the schema is created and no
    // backup is made.
    if (options.initSchema) {
        initEmptySchema(options.backend.database);
        std::printf("Esquema criado em %s.\n", options.backend.database.toUtf8().constData());
        return true;
    }
    if (!options.backupTo.isEmpty()) {
        backupSqlite(options.backend.database, options.backupTo);
        std::printf("Cópia íntegra em %s.\n", options.backupTo.toUtf8().constData());
        return true;
    }
    if (options.printFingerprint) {
        const QString fingerprint = existingFingerprint(options.tls, options.backend.database);
        std::printf("%s\n", cotacao::tls::fingerprintText(fingerprint).toUtf8().constData());
        return true;
    }
    if (options.renewCertificate) {
        const ServerIdentity identity = renewCertificate(options.tls, options.backend.database);
        std::printf("Certificado renovado em %s (%s).\n", identity.certificatePath.toUtf8().constData(),
                    cotacao::tls::fingerprintText(identity.fingerprint).toUtf8().constData());
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace cotacao::server;
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    // Answered before the options are parsed, so it works even when the config file is missing or
    // wrong.
    if (arguments.contains(QStringLiteral("--version"))) {
        std::printf("cotacao-server %s\n", cotacao::kVersion);
        return 0;
    }
    try {
        const ServerOptions options = parseServerOptions(argumentsWithConfigFile(arguments));
        if (runAdministratorCommand(options))
            return 0;
        const ServerIdentity identity = prepareServerIdentity(options.tls, options.backend.database);
        const cotacao::tls::Context tls = cotacao::tls::Context::forServer(identity.certificatePath, identity.keyPath);
        std::unique_ptr<Backend> backend = openBackend(options.backend);
        {
            // The inner block destroys the server before backend.reset(), since the server is
            // built on a reference to the backend.
            Server server(*backend, options, tls);
            g_server = &server;
            // Installed after g_server is set: a SIGTERM before this ends the process by default,
            // one after it stops the server.
            installSignals();
            const QString address = server.listen();
            logLine(QStringLiteral("serving %1").arg(backend->description()));
            // The suppliers check this against what their program shows at the first connection.
            logLine(QStringLiteral("identity %1 (certificate %2)")
                        .arg(cotacao::tls::fingerprintText(identity.fingerprint), identity.certificatePath));
            // Tests and ./run read the port from this line.
            logLine(QStringLiteral("listening on %1").arg(address));
            server.run();
            logLine(QStringLiteral("stopping: waiting for open sessions"));
            // A signal from here on finds null and does nothing, rather than reaching a server
            // being destroyed.
            g_server = nullptr;
        }
        backend.reset();
        logLine(QStringLiteral("stopped"));
        return 0;
    } catch (const cotacao::Error &error) {
        std::fprintf(stderr, "cotacao-server: %s\n", error.message().toUtf8().constData());
        return 1;
    }
}
