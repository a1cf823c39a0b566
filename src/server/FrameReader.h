#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cotacao::server {

// Why a frame is refused from its header alone, before its payload is read.
struct FrameRefusal
{
    QString code;
    QString message;
};

// Gathers one frame from the bytes of a connection as they arrive, in pieces of any size: its
// 4-byte length, checked as soon as it is whole, then its payload. Holds nothing between frames.
class FrameReader final
{
public:
    // Takes bytes of the current frame; returns how many it took (the rest belong to the next
    // frame, or are never read after a refusal). maxFrame applies to the length read here.
    qsizetype feed(const char *data, qsizetype size, qint64 maxFrame);

    bool started() const { return m_headerBytes > 0; }
    bool complete() const { return m_headerBytes == kHeaderSize && m_payload.size() == m_size && !m_refusal; }
    const std::optional<FrameRefusal> &refusal() const { return m_refusal; }

    // The whole payload; the reader is empty again afterwards.
    QByteArray takePayload();

private:
    static constexpr int kHeaderSize = 4;

    void checkHeader(qint64 maxFrame);

    char m_header[kHeaderSize] = {};
    int m_headerBytes = 0;
    qint64 m_size = 0;
    QByteArray m_payload;
    std::optional<FrameRefusal> m_refusal;
};

} // namespace cotacao::server
