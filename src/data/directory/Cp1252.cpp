/*
 * Converts between Windows-1252 bytes and QString, one byte per character. Bytes outside 0x80 to
 * 0x9F equal their Unicode code; that range goes through one table used in both directions, so the
 * two conversions cannot drift apart.
 */
#include "Cp1252.h"

#include <QList>

#include <array>

namespace cotacao::data::directory {

namespace {

// Entry i belongs to byte 0x80 + i, so the order of the entries matters.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Gives -1 for a code without a byte: 0xE9 comes back unchanged, 0x100 gives -1.
int byteOf(char32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return int(code);
    for (int i = 0; i < int(kHighControls.size()); ++i) {
        if (kHighControls[i] == code)
            return 0x80 + i;
    }
    return -1;
}

} // namespace

QString fromCp1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // char may be signed; the cast keeps b within 0 to 255 and the table index from going
        // negative.
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kHighControls[b - 0x80]) : QChar(b));
    }
    return text;
}

QByteArray toCp1252(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Going through UCS-4 joins surrogate pairs, so a character beyond the basic plane becomes one
    // "?" instead of two.
    for (char32_t code : text.toUcs4()) {
        const int b = byteOf(code);
        bytes.append(b < 0 ? '?' : char(b));
    }
    return bytes;
}

QString fitCp1252(const QString &text)
{
    return fromCp1252(toCp1252(text));
}

} // namespace cotacao::data::directory
