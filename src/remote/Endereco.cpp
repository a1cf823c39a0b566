/*
 * Splits a typed server address into host and port, without looking the name up. After trimming,
 * an opening bracket or the number of colons decides the form: brackets or several colons mean
 * IPv6, one colon separates host from port, none means a host alone. Each failure throws an Error,
 * and those raised through invalid() quote the whole text as typed.
 */
#include "Endereco.h"

#include "data/Error.h"
#include "protocol/Identity.h"

#include <QHostAddress>

namespace cotacao::remote {

using namespace protocol;

namespace {

[[noreturn]] void invalid(const QString &text, const QString &why)
{
    throw Error(QStringLiteral("Endereço do servidor inválido: \"%1\" (%2).").arg(text, why));
}

quint16 parsePort(const QString &text, const QString &port)
{
    // Digits are checked by hand because toInt() also takes signs and spaces. Five digits at most
    // cannot overflow an int, and 99999 then fails the range. An empty port, as in "host:",
    // becomes 0 and is refused too.
    bool digitsOnly = !port.isEmpty() && port.size() <= 5;
    for (QChar c : port)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int value = digitsOnly ? port.toInt() : 0;
    if (value < 1 || value > 65535)
        invalid(text, QStringLiteral("a porta deve ser um número de 1 a 65535"));
    return quint16(value);
}

void checkHost(const QString &text, const QString &host)
{
    if (host.isEmpty())
        invalid(text, QStringLiteral("falta o nome ou o número do servidor"));
    for (QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('@'))
            invalid(text, QStringLiteral("o nome do servidor contém caracteres inválidos"));
    }
}

} // namespace

Endereco parseEndereco(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        throw Error(QStringLiteral("Endereço do servidor não informado."));
    Endereco endereco;
    endereco.port = kDefaultPort;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            invalid(text, QStringLiteral("falta o \"]\" do endereço IPv6"));
        // In "[::1]:5000" the bracket closes at 4, so mid(1, 3) is "::1" and the rest is ":5000".
        // QHostAddress does the checking here in place of checkHost.
        endereco.host = text.mid(1, close - 1);
        if (QHostAddress(endereco.host).protocol() != QAbstractSocket::IPv6Protocol)
            invalid(text, QStringLiteral("o endereço IPv6 entre colchetes não é válido"));
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                invalid(text, QStringLiteral("depois do \"]\" só pode vir \":porta\""));
            endereco.port = parsePort(text, rest.mid(1));
        }
        return endereco;
    }
    const qsizetype colons = text.count(QLatin1Char(':'));
    if (colons > 1) {
        // An IPv6 address without brackets cannot carry a port: all of it is the host.
        if (QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol)
            invalid(text, QStringLiteral("use [endereço IPv6]:porta"));
        endereco.host = text;
        return endereco;
    }
    if (colons == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        endereco.host = text.left(colon);
        // The host is checked before the port, so ":abc" is reported as lacking a host.
        checkHost(text, endereco.host);
        endereco.port = parsePort(text, text.mid(colon + 1));
        return endereco;
    }
    checkHost(text, text);
    endereco.host = text;
    return endereco;
}

} // namespace cotacao::remote
