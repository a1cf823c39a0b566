#pragma once

namespace cotacao::testsupport {

// AddressSanitizer's allocator pads and quarantines every block and hides them from mallinfo2,
// so memory figures taken under it say nothing about the program's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

} // namespace cotacao::testsupport
