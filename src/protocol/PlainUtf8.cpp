/*
 * Walks the bytes once and answers false at the first sequence that is malformed or left out by
 * the header's rule. ASCII is skipped in blocks of eight, two-byte sequences take a short path,
 * and longer ones are decoded to a code point, which is then judged. Empty input is plain.
 */
#include "PlainUtf8.h"

#include <QtEndian>

#include <bit>
#include <cstdint>
#include <cstring>

namespace cotacao::protocol {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

bool isPlainUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        // Mostly ASCII: eight bytes at a time, up to the first that is not.
        if (end - p >= 8) {
            const std::uint64_t high = qFromLittleEndian<quint64>(p) & 0x8080808080808080ULL;
            if (high == 0) {
                p += 8;
                continue;
            }
            // The little-endian load puts p[0] in the lowest bits, so the lowest bit set marks the
            // first non-ASCII byte: in a block beginning "abcé" it is bit 31, and 31 / 8 skips 3
            // bytes.
            p += std::countr_zero(high) / 8;
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // Two bytes (Latin letters with accents): well-formed whenever the second continues it.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (end - p < 2 || !isContinuation(p[1]))
                return false;
            p += 2;
            continue;
        }
        char32_t c = 0;
        int length = 0;
        char32_t least = 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            length = 3;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            length = 4;
            least = 0x10000;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if (!isContinuation(p[i]))
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // A value under least is an overlong form: E0 80 AF decodes to 0x2F, below 0x800. U+FEFF
        // is refused anywhere in the text, not just at its start.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || isNoncharacter(c))
            return false;
        p += length;
    }
    return true;
}

} // namespace cotacao::protocol
