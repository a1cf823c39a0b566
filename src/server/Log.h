#pragma once

#include <QString>

namespace cotacao::server {

// One line on stderr, with the time, from any thread. Never given a password, proof or nonce.
void logLine(const QString &text);

} // namespace cotacao::server
