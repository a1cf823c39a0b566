#pragma once

namespace cotacao {

// Starts libsodium once per process, before its random bytes or its secret boxes are used; safe
// from any thread. Throws cotacao::Error when the library cannot start.
void requireSodium();

} // namespace cotacao
