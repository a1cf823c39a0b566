/*
 * Turns the command line into a ServerOptions, starting from the defaults of that type and
 * changing only what the arguments name. parseServerOptions walks the list once and hands each
 * value to a small parser that checks its range and converts it, with times going from seconds to
 * milliseconds. Whatever cannot be accepted throws an Error with a message for the user, and the
 * help text travels the same way. What depends on several options is settled after the walk, so
 * their order does not matter.
 */
#include "ServerOptions.h"

#include "data/Error.h"

namespace cotacao::server {

namespace {

// Takes the digits after the colon; whole is the complete address and serves only the message. An
// empty text or a sign in front of a negative number fails the conversion.
quint16 parsePort(const QString &text, const QString &whole)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Checked before narrowing to 16 bits, where 70000 would silently become 4464. Zero passes, as
    // it asks for any free port.
    if (!ok || port > 65535)
        throw Error(QStringLiteral("Endereço de escuta inválido: %1 (porta de 0 a 65535).").arg(whole));
    return quint16(port);
}

// Accepts 1 to max. The callers that cast the result to int pass a max of at most 10000, so the
// cast loses nothing; a number too large for 64 bits already fails the conversion.
qint64 parsePositive(const QString &text, const QString &option, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > max)
        throw Error(QStringLiteral("Valor inválido para %1: %2.").arg(option, text));
    return value;
}

int parseSeconds(const QString &text, const QString &option)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 86400)
        throw Error(QStringLiteral("Valor inválido para %1: %2.").arg(option, text));
    // Fractions count: "1.5" gives 1500. A positive value under a millisecond, such as "0.0004",
    // would be cut to 0 and is raised to 1.
    return qMax(1, int(seconds * 1000));
}

} // namespace

// Shown for --help and appended to the messages about an unknown option, a missing value or a
// missing database. The defaults are written out in the text, so a changed default has to be
// changed here too.
QString serverUsage()
{
    return QStringLiteral("Uso: cotacao-server --database ARQUIVO.db|postgresql://... [opções]\n"
                          "  --database D        banco SQLite (arquivo) ou URL do PostgreSQL\n"
                          "  --listen HOST:PORTA endereço de escuta (padrão 127.0.0.1:211; porta 0 escolhe uma livre)\n"
                          "  --init-demo         cria o esquema e a empresa de demonstração num banco vazio\n"
                          "  --init-schema       cria o esquema vazio (sem dados) num banco vazio e termina\n"
                          "  --backup-to COPIA   copia o banco SQLite, mesmo em uso, para o arquivo novo COPIA e termina\n"
                          "  --tls-cert ARQUIVO  certificado do servidor (PEM; com --tls-key)\n"
                          "  --tls-key ARQUIVO   chave privada do certificado (PEM)\n"
                          "  --tls-dir PASTA     chave e certificado próprios, criados na primeira partida (padrão: a\n"
                          "                      pasta tls ao lado do banco SQLite; obrigatória com PostgreSQL)\n"
                          "  --renew-cert        renova o certificado próprio, para a mesma chave, e termina\n"
                          "  --fingerprint       mostra a impressão digital da chave do servidor e termina\n"
                          "  --config ARQUIVO    lê as opções do arquivo (nome = valor); a linha de comando prevalece\n"
                          "  --version           mostra a versão e termina\n"
                          "  --max-frame BYTES   tamanho máximo de uma mensagem (padrão 67108864)\n"
                          "  --read-timeout SEG  silêncio tolerado no meio de uma mensagem e antes do login (padrão 30)\n"
                          "  --query-timeout SEG tempo máximo de uma consulta de dspConsultas (padrão 30)\n"
                          "  --max-sessions N    conexões simultâneas (padrão 200)\n"
                          "  --max-pending N     conexões ainda sem login (padrão 64)\n"
                          "  --max-pending-per-address N  conexões sem login de um mesmo endereço (padrão 16)\n"
                          "  --login-deadline SEG tempo para hello e login (padrão 10)\n"
                          "  --frame-deadline SEG tempo para uma mensagem inteira chegar (padrão 30)\n"
                          "  --max-sessions-per-supplier N  sessões de um mesmo fornecedor (padrão 8)\n"
                          "  --idle-timeout SEG  sessão sem pedidos encerrada após (padrão 600)\n"
                          "  --login-delay SEG   primeira espera após logins recusados, dobrada a cada recusa (padrão 1)\n"
                          "  --login-delay-max SEG  espera máxima por CNPJ (padrão 5)\n"
                          "  --login-lockout SEG bloqueio de um endereço após 10 logins recusados (padrão 900)\n"
                          "  --query-database URL  PostgreSQL: conexão do papel de consulta (padrão: a de --database\n"
                          "                      com o usuário cotacao_consulta)\n"
                          "  --query-connections N PostgreSQL: conexões do papel de consulta (padrão 8)\n"
                          "  --log-requests      registra cada pedido aos provedores, com o texto das consultas\n");
}

// Parts that the text leaves out keep the defaults of ListenAddress, so an empty text gives the
// default host and port.
ListenAddress parseListenAddress(const QString &text)
{
    ListenAddress address;
    // In brackets the host may hold colons: "[::1]:8080" has its closing bracket at 4, so the host
    // is the 3 characters "::1" and the rest is ":8080". "[::1]" alone keeps the default port, and
    // anything but a colon after the bracket is refused.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw Error(QStringLiteral("Endereço de escuta inválido: %1.").arg(text));
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            address.port = parsePort(rest.mid(1), text);
        else if (!rest.isEmpty())
            throw Error(QStringLiteral("Endereço de escuta inválido: %1.").arg(text));
        return address;
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // The first and last colon being the same means there is exactly one, which then separates
    // host and port: "servidor:8080" gives both, and ":8080" only the port. "servidor:" is
    // refused, as its port is empty. Two or more colons without brackets, as in "::1", are read as
    // a host alone.
    if (colon >= 0 && text.indexOf(QLatin1Char(':')) == colon) {
        if (colon > 0)
            address.host = text.left(colon);
        address.port = parsePort(text.mid(colon + 1), text);
    } else if (!text.isEmpty()) {
        address.host = text; // a name, an IPv4 address or a bare IPv6 address
    }
    return address;
}

// An option given twice keeps its last value, since each occurrence simply assigns again. Unknown
// arguments are refused rather than skipped, so a mistyped option stops the start instead of
// leaving a default in force unnoticed.
ServerOptions parseServerOptions(const QStringList &arguments)
{
    ServerOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Fetches the value that follows the current option and moves i onto it, so the loop goes
        // on after the value. It must be called once per option that takes a value, and not at all
        // for a plain switch. The reference argument still names the option afterwards, as the
        // list itself does not change.
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw Error(QStringLiteral("Falta o valor de %1.\n%2").arg(argument, serverUsage()));
            return arguments.at(++i);
        };
        if (argument == QLatin1String("--database"))
            options.backend.database = value();
        else if (argument == QLatin1String("--listen"))
            options.listen = parseListenAddress(value());
        else if (argument == QLatin1String("--tls-cert"))
            options.tls.certificate = value();
        else if (argument == QLatin1String("--tls-key"))
            options.tls.key = value();
        else if (argument == QLatin1String("--tls-dir"))
            options.tls.directory = value();
        else if (argument == QLatin1String("--renew-cert"))
            options.renewCertificate = true;
        else if (argument == QLatin1String("--fingerprint"))
            options.printFingerprint = true;
        else if (argument == QLatin1String("--init-demo"))
            options.backend.initDemo = true;
        else if (argument == QLatin1String("--max-frame"))
            options.maxFrameBytes = parsePositive(value(), argument, 0xFFFFFFFFLL);
        else if (argument == QLatin1String("--read-timeout"))
            options.readTimeoutMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--query-timeout"))
            options.backend.queryTimeoutMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--max-sessions"))
            options.maxSessions = int(parsePositive(value(), argument, 10000));
        else if (argument == QLatin1String("--max-pending"))
            options.maxPending = int(parsePositive(value(), argument, 10000));
        else if (argument == QLatin1String("--max-pending-per-address"))
            options.maxPendingPerAddress = int(parsePositive(value(), argument, 10000));
        else if (argument == QLatin1String("--login-deadline"))
            options.loginDeadlineMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--frame-deadline"))
            options.frameDeadlineMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--max-sessions-per-supplier"))
            options.maxSessionsPerSupplier = int(parsePositive(value(), argument, 10000));
        else if (argument == QLatin1String("--idle-timeout"))
            options.idleTimeoutMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--login-delay"))
            options.loginThrottle.firstDelayMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--login-delay-max"))
            options.loginThrottle.maxCnpjDelayMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--login-lockout"))
            options.loginThrottle.lockoutMs = parseSeconds(value(), argument);
        else if (argument == QLatin1String("--query-database"))
            options.backend.queryDatabase = value();
        else if (argument == QLatin1String("--query-connections"))
            options.backend.queryConnections = int(parsePositive(value(), argument, 100));
        else if (argument == QLatin1String("--log-requests"))
            options.logRequests = true;
        else if (argument == QLatin1String("--init-schema"))
            options.initSchema = true;
        else if (argument == QLatin1String("--backup-to"))
            options.backupTo = value();
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            throw Error(serverUsage());
        else
            throw Error(QStringLiteral("Opção desconhecida: %1\n%2").arg(argument, serverUsage()));
    }
    // Tested after the loop, because --database may stand anywhere among the arguments.
    if (options.backend.database.isEmpty())
        throw Error(QStringLiteral("Informe o banco de dados com --database.\n%1").arg(serverUsage()));
    // An answer must fit in a frame, with room for the encoding around the values.
    options.backend.maxResultBytes = options.maxFrameBytes - options.maxFrameBytes / 4;
    // The result bound is three quarters of the frame: 67108864 - 16777216 = 50331648 by default.
    // It is computed here so that --max-frame counts wherever it stands, and as a subtraction it
    // stays at least 1 even for the smallest frames, where the quarter rounds down to 0.
    return options;
}

} // namespace cotacao::server
