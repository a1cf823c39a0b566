#include "Windows1252.h"

#include <array>

namespace cotacao::data::windows1252 {

namespace {

// 0x80..0x9F: the only range where the code page differs from Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Every byte's character, for decoding without a test per byte.
constexpr std::array<char16_t, 256> kCharacters = [] {
    std::array<char16_t, 256> characters{};
    for (std::size_t byte = 0; byte < characters.size(); ++byte)
        characters[byte] = byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char16_t(byte);
    return characters;
}();

int highByteFor(char32_t codePoint)
{
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == codePoint)
            return int(0x80 + i);
    }
    return -1;
}

template<typename Sink>
void forEachCodePoint(QStringView text, Sink sink)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            sink(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else {
            sink(char32_t(unit));
        }
    }
}

} // namespace

char16_t toUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return byte;
}

int fromUnicode(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return int(codePoint);
    return highByteFor(codePoint);
}

bool isRepresentable(char32_t codePoint)
{
    return fromUnicode(codePoint) >= 0;
}

QByteArray encode(QStringView text)
{
    // At most one byte per UTF-16 unit: written in place, cut to size at the end.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    // The Latin-1 characters outside 0x80..0x9F are their own bytes: the usual text goes
    // through at once, the rest one code point at a time.
    qsizetype plain = 0;
    while (plain < text.size()) {
        const char16_t unit = text[plain].unicode();
        if (unit > 0xFF || (unit >= 0x80 && unit < 0xA0))
            break;
        *out++ = char(unit);
        ++plain;
    }
    forEachCodePoint(text.sliced(plain), [&out](char32_t codePoint) {
        const int byte = fromUnicode(codePoint);
        *out++ = byte >= 0 ? char(byte) : '?';
    });
    bytes.truncate(out - bytes.constData());
    return bytes;
}

QString decode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(kCharacters[static_cast<unsigned char>(bytes[i])]);
    return text;
}

QString toRepresentable(QStringView text)
{
    return decode(encode(text));
}

} // namespace cotacao::data::windows1252
