/*
 * Turns a CBOR float of 2, 4 or 8 bytes into a double and moves the cursor past it. The width is
 * checked against the bytes left before anything is read, so on false neither the cursor nor *out
 * has changed.
 */
#include "CborCursor.h"

#include <QFloat16>
#include <QtEndian>

#include <cstring>

namespace cotacao::protocol {

bool CborCursor::floating(double *out)
{
    if (atEnd())
        return false;
    const unsigned char first = *m_at;
    if (first == 0xFB && has(9)) {
        const quint64 bits = qFromBigEndian<quint64>(m_at + 1);
        std::memcpy(out, &bits, sizeof bits);
        m_at += 9;
        return true;
    }
    if (first == 0xFA && has(5)) {
        const quint32 bits = qFromBigEndian<quint32>(m_at + 1);
        float value;
        std::memcpy(&value, &bits, sizeof bits);
        *out = value;
        m_at += 5;
        return true;
    }
    // A half float: F9 3C 00 gives the bits 0x3C00, which is 1.0.
    if (first == 0xF9 && has(3)) {
        const quint16 bits = qFromBigEndian<quint16>(m_at + 1);
        qfloat16 value;
        static_assert(sizeof value == sizeof bits);
        std::memcpy(static_cast<void *>(&value), &bits, sizeof bits);
        *out = float(value);
        m_at += 3;
        return true;
    }
    return false;
}

} // namespace cotacao::protocol
