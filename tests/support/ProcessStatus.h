#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace cotacao::testsupport {

// kB of a line of /proc/PID/status (VmHWM: the peak, VmRSS: now).
inline qint64 memoryKb(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(file.readAll())).captured(1).toLongLong();
}

} // namespace cotacao::testsupport
