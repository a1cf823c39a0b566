#pragma once

#include <QString>

namespace cotacao::tls {

// OpenSSL's queued errors of this thread as one line (the queue is emptied); "" when none.
QString takeOpenSslErrors();

// Throws cotacao::Error with what, followed by OpenSSL's reason when it gave one.
[[noreturn]] void failWithOpenSsl(const QString &what);

} // namespace cotacao::tls
