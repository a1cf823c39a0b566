/*
 * Keeps the one sodium_init result in a thread-safe static, so after a failure later calls throw
 * without retrying.
 */
#include "Sodium.h"

#include "Error.h"

#include <sodium.h>

namespace cotacao {

void requireSodium()
{
    static const bool started = sodium_init() >= 0;
    if (!started)
        throw Error(QStringLiteral("A biblioteca de criptografia não pôde ser iniciada."));
}

} // namespace cotacao
