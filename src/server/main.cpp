#include "Backend.h"
#include "ConfigFile.h"
#include "Log.h"
#include "SchemaInit.h"
#include "Server.h"
#include "ServerOptions.h"
#include "SqliteBackup.h"
#include "data/Version.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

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
    std::signal(SIGPIPE, SIG_IGN);
}

// --init-schema and --backup-to do their work and end instead of serving.
bool runAdministratorCommand(const cotacao::server::ServerOptions &options)
{
    using namespace cotacao::server;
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
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace cotacao::server;
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    if (arguments.contains(QStringLiteral("--version"))) {
        std::printf("cotacao-server %s\n", cotacao::kVersion);
        return 0;
    }
    try {
        const ServerOptions options = parseServerOptions(argumentsWithConfigFile(arguments));
        if (runAdministratorCommand(options))
            return 0;
        std::unique_ptr<Backend> backend = openBackend(options.backend);
        {
            Server server(*backend, options);
            g_server = &server;
            installSignals();
            const QString address = server.listen();
            logLine(QStringLiteral("serving %1").arg(backend->description()));
            // Tests and ./run read the port from this line.
            logLine(QStringLiteral("listening on %1").arg(address));
            server.run();
            logLine(QStringLiteral("stopping: waiting for open sessions"));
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
