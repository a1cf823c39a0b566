#include "PasswordBytes.h"

namespace cotacao::remote {

namespace {

// Unicode of the bytes 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char windows1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c)
            return static_cast<char>(0x80 + i);
        // The undefined bytes map to the C1 controls of the same value, as Windows does.
        if (kHighControls[i] == 0 && c == 0x80 + i)
            return static_cast<char>(c);
    }
    return '?';
}

} // namespace

QByteArray passwordBytes(const QString &password)
{
    QByteArray bytes;
    bytes.reserve(password.size());
    for (QChar c : password)
        bytes.append(windows1252Byte(c.unicode()));
    return bytes;
}

} // namespace cotacao::remote
