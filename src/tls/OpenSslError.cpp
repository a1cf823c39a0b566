/*
 * Drains OpenSSL's per-thread error queue into text, and turns that text into the reason of a
 * thrown Error.
 */
#include "OpenSslError.h"

#include "data/Error.h"

#include <QStringList>

#include <openssl/err.h>

namespace cotacao::tls {

QString takeOpenSslErrors()
{
    QStringList reasons;
    // Each call removes the oldest entry; 0 means the queue is empty.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons.append(QString::fromLatin1(text));
    }
    return reasons.join(QStringLiteral("; "));
}

void failWithOpenSsl(const QString &what)
{
    const QString reason = takeOpenSslErrors();
    throw Error(reason.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, reason));
}

} // namespace cotacao::tls
