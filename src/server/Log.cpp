/*
 * Builds the whole line before taking the lock, so that threads wait for each other only while
 * writing; newlines in the text become spaces, so one call gives one line.
 */
#include "Log.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace cotacao::server {

void logLine(const QString &text)
{
    static std::mutex mutex;
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                             + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n'))
                                .toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace cotacao::server
