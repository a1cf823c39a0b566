/*
 * Writes one log line for a request to a provider: a getRecords with its parameters and command
 * text, or an applyUpdates with its changes counted by kind. An apply can come as a CBOR map or as
 * an ApplyPayload; both routes fill the same three counters and end in logApplyLine, so their
 * lines look alike.
 */
#include "RequestLog.h"

#include "Log.h"

#include "protocol/Messages.h"

#include <QCborArray>
#include <QCborValue>
#include <QStringList>

namespace cotacao::server {

namespace {

QString text(const QCborMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

// Joins the entries as name=value with commas, so CodFor 7 and Status 1 give "CodFor=7,Status=1";
// a missing params map gives an empty text.
QString paramsText(const QCborMap &request)
{
    const QCborMap params = request.value(QStringLiteral("params")).toMap();
    QStringList parts;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        parts.append(it.key().toString() + QLatin1Char('=') + it.value().toVariant().toString());
    return parts.join(QLatin1Char(','));
}

int kindIndex(data::Change::Kind kind)
{
    return kind == data::Change::Kind::Insert ? 0 : kind == data::Change::Kind::Modify ? 1 : 2;
}

// Any text but the first two, a missing one included, lands in slot 2, so the index stays within
// the three counters.
int kindIndex(const QString &kind)
{
    return kind == QLatin1String("insert") ? 0 : kind == QLatin1String("modify") ? 1 : 2;
}

void logApplyLine(int session, const QString &provider, qsizetype changes, const int (&counts)[3])
{
    logLine(QStringLiteral("session %1: applyUpdates %2: %3 change(s): %4 insert, %5 modify, %6 delete")
                .arg(session)
                .arg(provider)
                .arg(changes)
                .arg(counts[0])
                .arg(counts[1])
                .arg(counts[2]));
}

} // namespace

void logProviderRequest(int session, const QCborMap &request)
{
    const QString op = text(request, "op");
    const QString provider = text(request, "provider");
    if (op == QLatin1String(protocol::Op::GetRecords)) {
        const QString command = text(request, "commandText");
        // The three texts go into one arg call, which does not search inserted text for markers,
        // so a percent sign in a command text stays as it was sent.
        logLine(QStringLiteral("session %1: getRecords %2 [%3]%4")
                    .arg(session)
                    .arg(provider, paramsText(request), command.isEmpty() ? QString() : QStringLiteral(": ") + command));
    } else if (op == QLatin1String(protocol::Op::ApplyUpdates)) {
        int counts[3] = {0, 0, 0};
        const QCborArray changes = request.value(QStringLiteral("changes")).toArray();
        for (const QCborValue &change : changes)
            ++counts[kindIndex(change.toMap().value(QStringLiteral("kind")).toString())];
        logApplyLine(session, provider, changes.size(), counts);
    }
}

void logApplyRequest(int session, const ApplyPayload &apply)
{
    int counts[3] = {0, 0, 0};
    for (qsizetype i = 0; i < apply.request.changes.size(); ++i)
        ++counts[kindIndex(apply.request.changes.kind(i))];
    logApplyLine(session, apply.provider, apply.request.changes.size(), counts);
}

} // namespace cotacao::server
