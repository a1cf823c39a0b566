/*
 * Replaces --config and its path with the options written in that file, giving one plain argument
 * list. Each line becomes zero, one or two arguments, and a fault in it is rethrown with the path
 * and line number. Option names and values are judged by parseServerOptions itself, tried on one
 * option at a time, so no second list of options has to be kept in step here.
 */
#include "ConfigFile.h"

#include "ServerOptions.h"
#include "data/Error.h"

#include <QFile>
#include <QRegularExpression>

namespace cotacao::server {

namespace {

const QString kConfigOption = QStringLiteral("--config");

// The option is tried behind a fixed --database argument, so that it is judged with a database
// already given. The parsed result is dropped; only success or the error's first line matters.
bool parsesAlone(const QStringList &option, QString *error = nullptr)
{
    try {
        parseServerOptions(QStringList{QStringLiteral("--database"), QStringLiteral("-")} + option);
        return true;
    } catch (const Error &e) {
        if (error)
            *error = e.message().section(QLatin1Char('\n'), 0, 0); // the usage that follows is for the command line
        return false;
    }
}

// An unrecognised word gives nullopt, not false, so the caller can report it instead of quietly
// leaving the switch off.
std::optional<bool> switchValue(const QString &value)
{
    static const QStringList on{QStringLiteral("true"), QStringLiteral("sim"), QStringLiteral("1")};
    static const QStringList off{QStringLiteral("false"), QStringLiteral("não"), QStringLiteral("nao"),
                                 QStringLiteral("0")};
    if (on.contains(value, Qt::CaseInsensitive))
        return true;
    if (off.contains(value, Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

// The arguments one line stands for (none for a blank line). Throws Error with the line's fault.
QStringList lineArguments(QString line)
{
    // The cut comes before the line is matched, so a value cannot hold "#": "name = a#b" is read
    // as "a".
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty())
        return {};
    static const QRegularExpression form(QStringLiteral("^([a-z][a-z0-9-]*)\\s*=\\s*(.*)$"));
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        throw Error(QStringLiteral("esperado nome = valor, lido \"%1\"").arg(line));
    const QString option = QStringLiteral("--") + match.captured(1);
    const QString value = match.captured(2);
    if (option == kConfigOption)
        throw Error(QStringLiteral("config não pode aparecer num arquivo de configuração"));
    QString error;
    // An option accepted without a value is a switch. On yields the bare option; off yields no
    // argument, the same as leaving the line out.
    if (parsesAlone({option})) {
        const std::optional<bool> on = switchValue(value);
        if (!on)
            throw Error(QStringLiteral("%1 leva true ou false, lido \"%2\"").arg(match.captured(1), value));
        return *on ? QStringList{option} : QStringList{};
    }
    const QStringList arguments{option, value};
    // An unknown name fails both trials and ends here, with the parser's own message.
    if (!parsesAlone(arguments, &error))
        throw Error(error);
    return arguments;
}

QStringList readConfigFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("Não foi possível ler o arquivo de configuração %1: %2").arg(path, file.errorString()));
    QStringList arguments;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine());
        try {
            arguments += lineArguments(line);
        } catch (const Error &fault) {
            throw Error(QStringLiteral("%1, linha %2: %3").arg(path).arg(number).arg(fault.message()));
        }
    }
    return arguments;
}

} // namespace

QStringList argumentsWithConfigFile(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(kConfigOption);
    if (at < 0)
        return arguments;
    if (at + 1 >= arguments.size())
        throw Error(QStringLiteral("Falta o valor de --config.\n%1").arg(serverUsage()));
    QStringList rest = arguments;
    const QString path = rest.at(at + 1);
    rest.remove(at, 2);
    // The first --config is already removed, so one found now is a second; it is refused before
    // the file is opened.
    if (rest.contains(kConfigOption))
        throw Error(QStringLiteral("Indique --config uma vez só."));
    return readConfigFile(path) + rest;
}

} // namespace cotacao::server
