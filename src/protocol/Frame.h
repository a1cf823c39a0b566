#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <deque>
#include <optional>

class QIODevice;

namespace cotacao::protocol {

// A frame: 4-byte big-endian length N (1 <= N <= maximum), then N bytes holding one CBOR map
// with text keys.
inline constexpr qint64 kDefaultMaxFrameSize = 64 * 1024 * 1024;
inline constexpr int kFrameHeaderSize = 4;

// Encodes one message as a frame. Throws RemoteError (frame-too-large) when the encoded map is
// above maxFrameSize, so that a sender never puts out a frame its peer must refuse.
QByteArray encodeFrame(const QCborMap &message, qint64 maxFrameSize = kDefaultMaxFrameSize);
// The same for a message already encoded as CBOR.
QByteArray encodeFrameFromCbor(const QByteArray &payload, qint64 maxFrameSize = kDefaultMaxFrameSize);
// Only the 4 bytes that go before such a payload, with the same check: a large payload is sent
// after them as it is, never copied into a frame.
QByteArray frameHeaderFor(const QByteArray &payload, qint64 maxFrameSize = kDefaultMaxFrameSize);

// Incremental frame reader: feed the bytes as they arrive, take the complete messages in order.
// The first bad frame puts the decoder in the error state for good: later bytes are ignored,
// messages decoded before the bad frame can still be taken.
class FrameDecoder final
{
public:
    // Payloads: the frames' bytes are kept as they came, for takePayload(), and checked by the
    // taker (decodeFramePayload) rather than parsed here.
    enum class Content { Maps, Payloads };

    explicit FrameDecoder(qint64 maxFrameSize = kDefaultMaxFrameSize, Content content = Content::Maps);

    void setMaxFrameSize(qint64 maxFrameSize); // clamped to 1 .. 2^32-1
    qint64 maxFrameSize() const { return m_maxFrameSize; }

    void feed(const QByteArray &bytes);
    void feed(const char *data, qsizetype size);
    // Reads what the device has straight into the buffer (no copy of its own on the way).
    void feedFrom(QIODevice &device);

    bool hasMessage() const { return !m_messages.empty() || !m_payloads.empty(); }
    std::optional<QCborMap> takeMessage();
    std::optional<QByteArray> takePayload(); // Content::Payloads

    bool hasError() const { return !m_errorCode.isEmpty(); }
    const QString &errorCode() const { return m_errorCode; }       // an ErrorCode value
    const QString &errorMessage() const { return m_errorMessage; } // Portuguese, for the peer

    // True while part of a frame has arrived and the rest is still awaited: a peer that stays
    // silent in this state is stuck in the middle of a frame.
    bool isMidFrame() const { return !hasError() && pendingBytes() > 0; }
    qint64 pendingBytes() const { return m_buffer.size() - m_offset; }

    void reset(); // back to the empty state, error cleared

private:
    void dropConsumed();
    void decodeAvailable();
    bool decodeOne();
    void fail(const char *code, const QString &message);

    qint64 m_maxFrameSize;
    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unread bytes in m_buffer
    Content m_content;
    std::deque<QCborMap> m_messages;
    std::deque<QByteArray> m_payloads;
    QString m_errorCode;
    QString m_errorMessage;
};

// Parses the payload of one frame. On failure returns nullopt and sets code and message.
std::optional<QCborMap> decodeFramePayload(const QByteArray &payload, QString *code, QString *message);

} // namespace cotacao::protocol
