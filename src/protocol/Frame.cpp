/*
 * Packs CBOR messages into length-prefixed frames for sending and cuts a received byte stream back
 * into messages. For sending, encodeFrame goes through encodeFrameFromCbor to frameHeaderFor, the
 * one place that checks the size. For receiving, both ways of feeding append to m_buffer and run
 * decodeAvailable, which takes complete frames from m_offset on and queues them as maps or raw
 * payloads, as m_content says. Once an error code is set, decoding stops until reset.
 */
#include "Frame.h"

#include "ErrorCodes.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QIODevice>
#include <QSet>
#include <QtEndian>

namespace cotacao::protocol {

namespace {

// The largest length that four unsigned bytes can hold.
constexpr qint64 kLargestLength = 0xFFFFFFFFLL;

QString sizeText(qint64 bytes)
{
    return QString::number(bytes);
}

} // namespace

QByteArray encodeFrame(const QCborMap &message, qint64 maxFrameSize)
{
    return encodeFrameFromCbor(QCborValue(message).toCbor(), maxFrameSize);
}

QByteArray frameHeaderFor(const QByteArray &payload, qint64 maxFrameSize)
{
    // The second limit matters when the caller allows more than four bytes can express; after it
    // the cast to quint32 loses nothing.
    if (payload.size() > maxFrameSize || payload.size() > kLargestLength)
        throw RemoteError(QString::fromLatin1(ErrorCode::FrameTooLarge),
                          QStringLiteral("Mensagem grande demais para enviar (%1 bytes; o limite é %2 bytes).")
                              .arg(sizeText(payload.size()), sizeText(maxFrameSize)));
    QByteArray header(kFrameHeaderSize, Qt::Uninitialized);
    // A payload of 300 bytes gives the header 00 00 01 2C.
    qToBigEndian<quint32>(quint32(payload.size()), header.data());
    return header;
}

QByteArray encodeFrameFromCbor(const QByteArray &payload, qint64 maxFrameSize)
{
    QByteArray frame = frameHeaderFor(payload, maxFrameSize);
    frame.append(payload);
    return frame;
}

std::optional<QCborMap> decodeFramePayload(const QByteArray &payload, QString *code, QString *message)
{
    const auto fail = [&](const QString &text) -> std::optional<QCborMap> {
        *code = QString::fromLatin1(ErrorCode::BadFrame);
        *message = text;
        return std::nullopt;
    };
    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return fail(
            QStringLiteral("Quadro inválido: o conteúdo não é CBOR válido (%1).").arg(reader.lastError().toString()));
    // fromCbor reads a single item and stops, so a second item or stray bytes show only as an
    // offset short of the end.
    if (reader.currentOffset() != payload.size())
        return fail(QStringLiteral("Quadro inválido: há bytes sobrando depois da mensagem."));
    if (!value.isMap())
        return fail(QStringLiteral("Quadro inválido: a mensagem deve ser um mapa CBOR."));
    const QCborMap map = value.toMap();
    QSet<QString> seen;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString())
            return fail(QStringLiteral("Quadro inválido: toda chave do mapa deve ser texto."));
        const QString key = it.key().toString();
        // A parsed QCborMap can hold the same key twice, and a lookup would return just one of the
        // values.
        if (seen.contains(key))
            return fail(QStringLiteral("Quadro inválido: a chave \"%1\" aparece mais de uma vez.").arg(key));
        seen.insert(key);
    }
    return map;
}

FrameDecoder::FrameDecoder(qint64 maxFrameSize, Content content)
    : m_maxFrameSize(kDefaultMaxFrameSize)
    , m_content(content)
{
    // Goes through the setter so that the clamp applies here too.
    setMaxFrameSize(maxFrameSize);
}

void FrameDecoder::setMaxFrameSize(qint64 maxFrameSize)
{
    m_maxFrameSize = qBound<qint64>(1, maxFrameSize, kLargestLength);
}

void FrameDecoder::feed(const QByteArray &bytes)
{
    feed(bytes.constData(), bytes.size());
}

// Drops what was consumed before growing, so a long session never keeps old frames around.
void FrameDecoder::dropConsumed()
{
    // Removing the front shifts the unread tail, so a small consumed part stays until everything
    // is read or it passes 1 MiB.
    if (m_offset > 0 && (m_offset == m_buffer.size() || m_offset > 1024 * 1024)) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

void FrameDecoder::feed(const char *data, qsizetype size)
{
    if (hasError() || size <= 0)
        return;
    dropConsumed();
    m_buffer.append(data, size);
    decodeAvailable();
}

void FrameDecoder::feedFrom(QIODevice &device)
{
    const qint64 available = device.bytesAvailable();
    // After an error the bytes stay unread in the device.
    if (hasError() || available <= 0)
        return;
    dropConsumed();
    const qsizetype old = m_buffer.size();
    // Makes room for all that is announced, then trims to what was really read. A failed read
    // returns -1 and counts as 0, so uninitialized bytes are never decoded.
    m_buffer.resize(old + qsizetype(available));
    const qint64 read = device.read(m_buffer.data() + old, available);
    m_buffer.resize(old + qsizetype(qMax<qint64>(read, 0)));
    decodeAvailable();
}

std::optional<QCborMap> FrameDecoder::takeMessage()
{
    if (m_messages.empty())
        return std::nullopt;
    QCborMap message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::optional<QByteArray> FrameDecoder::takePayload()
{
    if (m_payloads.empty())
        return std::nullopt;
    QByteArray payload = std::move(m_payloads.front());
    m_payloads.pop_front();
    return payload;
}

void FrameDecoder::reset()
{
    // The size limit and the content mode survive a reset.
    m_buffer.clear();
    m_offset = 0;
    m_messages.clear();
    m_payloads.clear();
    m_errorCode.clear();
    m_errorMessage.clear();
}

void FrameDecoder::decodeAvailable()
{
    while (!hasError() && decodeOne()) {
    }
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
}

// Decodes the frame at m_offset if it is complete; false when more bytes are needed or on error.
bool FrameDecoder::decodeOne()
{
    if (pendingBytes() < kFrameHeaderSize)
        return false;
    // Widened to 64 bits, so adding the header size below cannot overflow.
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // Checked as soon as the header is in, before any payload is buffered.
    if (length == 0) {
        fail(ErrorCode::BadFrame, QStringLiteral("Quadro inválido: comprimento zero."));
        return false;
    }
    if (length > m_maxFrameSize) {
        fail(ErrorCode::FrameTooLarge, QStringLiteral("Quadro grande demais: %1 bytes (o limite é %2 bytes).")
                                           .arg(sizeText(length), sizeText(m_maxFrameSize)));
        return false;
    }
    // m_offset has not moved, so the header is read again on the next feed. With length 10 and 12
    // bytes pending, 14 are needed and the frame waits.
    if (pendingBytes() < kFrameHeaderSize + length)
        return false;
    QByteArray payload;
    if (m_offset == 0 && m_buffer.size() == kFrameHeaderSize + length) {
        // The buffer holds this frame alone: it becomes the payload without a copy.
        payload = std::move(m_buffer);
        payload.remove(0, kFrameHeaderSize);
        m_buffer = QByteArray();
        m_offset = 0;
    } else {
        payload = m_buffer.mid(m_offset + kFrameHeaderSize, length);
        // With two frames of 10 payload bytes in the buffer, the first moves the offset from 0 to
        // 14.
        m_offset += kFrameHeaderSize + length;
    }
    if (m_content == Content::Payloads) {
        m_payloads.push_back(payload);
        return true;
    }
    QString code;
    QString message;
    std::optional<QCborMap> map = decodeFramePayload(payload, &code, &message);
    if (!map) {
        // The bad frame's bytes are already consumed here, unlike after a length error, where the
        // header stays in the buffer.
        m_errorCode = code;
        m_errorMessage = message;
        return false;
    }
    m_messages.push_back(std::move(*map));
    return true;
}

void FrameDecoder::fail(const char *code, const QString &message)
{
    m_errorCode = QString::fromLatin1(code);
    m_errorMessage = message;
}

} // namespace cotacao::protocol
