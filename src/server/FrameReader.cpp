/*
 * Cuts a connection's bytes into length-prefixed frames: feed() fills the 4-byte header first,
 * then appends payload until the announced length is reached. The length is judged once, when its
 * fourth byte lands, and after a refusal further calls take nothing. Once a frame is complete,
 * feed() also returns 0 until takePayload() empties the reader.
 */
#include "FrameReader.h"

#include "protocol/ErrorCodes.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace cotacao::server {

namespace EC = protocol::ErrorCode;

qsizetype FrameReader::feed(const char *data, qsizetype size, qint64 maxFrame)
{
    qsizetype taken = 0;
    if (m_headerBytes < kHeaderSize && !m_refusal) {
        const qsizetype part = std::min<qsizetype>(size, kHeaderSize - m_headerBytes);
        std::memcpy(m_header + m_headerBytes, data, size_t(part));
        m_headerBytes += int(part);
        taken = part;
        if (m_headerBytes == kHeaderSize)
            checkHeader(maxFrame);
    }
    if (m_headerBytes < kHeaderSize || m_refusal)
        return taken;
    // Stops at the frame's end: given 10 bytes with a length of 3, it takes 4 + 3, returns 7 and
    // leaves 3 for the next frame.
    const qsizetype part = qsizetype(std::min<qint64>(size - taken, m_size - m_payload.size()));
    m_payload.append(data + taken, part);
    return taken + part;
}

void FrameReader::checkHeader(qint64 maxFrame)
{
    m_size = qFromBigEndian<quint32>(m_header);
    if (m_size == 0) {
        m_refusal = FrameRefusal{QLatin1String(EC::BadFrame), QStringLiteral("Quadro inválido: tamanho zero.")};
    } else if (m_size > maxFrame) {
        m_refusal = FrameRefusal{
            QLatin1String(EC::FrameTooLarge),
            QStringLiteral("Mensagem grande demais (%1 bytes; o limite é %2 bytes).").arg(m_size).arg(maxFrame)};
    } else {
        m_payload.reserve(qsizetype(m_size)); // pages are only taken as the bytes arrive
    }
}

QByteArray FrameReader::takePayload()
{
    QByteArray payload = std::move(m_payload);
    m_payload = QByteArray();
    m_headerBytes = 0;
    m_size = 0;
    return payload;
}

} // namespace cotacao::server
