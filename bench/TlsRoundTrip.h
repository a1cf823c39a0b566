#pragma once

// The transport's share of a posted row's floor: one small record each way over an
// established TLS session on loopback, with the server's own TLS layer and settings.
#include <QString>

namespace cotacao::bench {

// Mean microseconds of one round trip (the client writes a small record, the peer echoes it),
// the peer serving with the given certificate and key (PEM).
double tlsLoopbackRoundTrip(const QString &certificatePath, const QString &keyPath, int rounds);

} // namespace cotacao::bench
