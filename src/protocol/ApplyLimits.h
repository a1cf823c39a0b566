#pragma once

namespace cotacao::protocol {

// The most changes one applyUpdates request may carry. A larger change log goes in parts, each
// a request of its own, so that one supplier's large save never holds the others' back for
// long; the server refuses a request above it.
inline constexpr int kMaxApplyChanges = 10000;

} // namespace cotacao::protocol
