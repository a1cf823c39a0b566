#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace cotacao::testsupport {

// The number of a line of /proc/PID/status (Threads: the threads of the process); -1 when
// unreadable.
inline qint64 statusNumber(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// kB of a memory line (VmHWM: the peak, VmRSS: now).
inline qint64 memoryKb(qint64 pid, const char *field)
{
    return statusNumber(pid, field);
}

} // namespace cotacao::testsupport
