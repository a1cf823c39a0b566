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

QString paramsText(const QCborMap &request)
{
    const QCborMap params = request.value(QStringLiteral("params")).toMap();
    QStringList parts;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        parts.append(it.key().toString() + QLatin1Char('=') + it.value().toVariant().toString());
    return parts.join(QLatin1Char(','));
}

QString changesText(const QCborMap &request)
{
    int counts[3] = {0, 0, 0};
    const QCborArray changes = request.value(QStringLiteral("changes")).toArray();
    for (const QCborValue &change : changes) {
        const QString kind = change.toMap().value(QStringLiteral("kind")).toString();
        ++counts[kind == QLatin1String("insert") ? 0 : kind == QLatin1String("modify") ? 1 : 2];
    }
    return QStringLiteral("%1 change(s): %2 insert, %3 modify, %4 delete")
        .arg(changes.size())
        .arg(counts[0])
        .arg(counts[1])
        .arg(counts[2]);
}

} // namespace

void logProviderRequest(int session, const QCborMap &request)
{
    const QString op = text(request, "op");
    const QString provider = text(request, "provider");
    if (op == QLatin1String(protocol::Op::GetRecords)) {
        const QString command = text(request, "commandText");
        logLine(QStringLiteral("session %1: getRecords %2 [%3]%4")
                    .arg(session)
                    .arg(provider, paramsText(request),
                         command.isEmpty() ? QString() : QStringLiteral(": ") + command));
    } else if (op == QLatin1String(protocol::Op::ApplyUpdates)) {
        logLine(QStringLiteral("session %1: applyUpdates %2: %3").arg(session).arg(provider, changesText(request)));
    }
}

} // namespace cotacao::server
