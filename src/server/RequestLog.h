#pragma once

#include "ApplyPayload.h"

#include <QCborMap>

namespace cotacao::server {

// With --log-requests: one log line per provider request as the server received it (the
// provider, a dspConsultas command text, the parameters, the count and kinds of changes).
// Hello and login are never written, so no proof or nonce reaches the log.
void logProviderRequest(int session, const QCborMap &request);
// The same line for an apply read straight from its bytes.
void logApplyRequest(int session, const ApplyPayload &apply);

} // namespace cotacao::server
