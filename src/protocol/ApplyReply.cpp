// The applyUpdates reply written and read straight as bytes.
#include "ApplyReply.h"

#include "CborCursor.h"
#include "CborWriter.h"
#include "MessageParts.h"

#include <QCborStreamReader>

#include <cstring>
#include <limits>

namespace cotacao::protocol {

namespace {

using data::ChangeResult;

QLatin1StringView statusName(ChangeResult::Status status)
{
    switch (status) {
    case ChangeResult::Status::Applied:
        return QLatin1StringView("applied");
    case ChangeResult::Status::Refused:
        return QLatin1StringView("refused");
    case ChangeResult::Status::Skipped:
        return QLatin1StringView("skipped");
    }
    return QLatin1StringView("refused");
}

// A result without a message, the common one, is the same few bytes every time.
QByteArray plainResult(ChangeResult::Status status)
{
    CborWriter writer(16);
    writer.startMap(1);
    writer.text(QLatin1StringView("status"));
    writer.text(statusName(status));
    return writer.take();
}

} // namespace

QByteArray encodeCbor(const ApplyUpdatesReply &reply)
{
    const QList<ChangeResult> &results = reply.result.results;
    CborWriter writer(48 + results.size() * 17);
    writer.startMap(4);
    writer.text(QLatin1StringView("id"));
    writer.integer(qint64(reply.id));
    writer.text(QLatin1StringView("ok"));
    writer.boolean(true);
    writer.text(QLatin1StringView("errorCount"));
    writer.integer(reply.result.errorCount);
    writer.text(QLatin1StringView("results"));
    writer.startArray(quint64(results.size()));
    const QByteArray plain[] = {plainResult(ChangeResult::Status::Applied), plainResult(ChangeResult::Status::Refused),
                                plainResult(ChangeResult::Status::Skipped)};
    for (const ChangeResult &result : results) {
        if (result.message.isEmpty()) {
            writer.raw(plain[int(result.status)]);
            continue;
        }
        writer.startMap(2);
        writer.text(QLatin1StringView("status"));
        writer.text(statusName(result.status));
        writer.text(QLatin1StringView("message"));
        writer.text(QStringView(result.message));
    }
    return writer.take();
}

namespace {

// The reply's bytes in the one form the server writes, read byte by byte; any doubt is left to
// the general decoding.
class ReplyBytes final
{
public:
    explicit ReplyBytes(const QByteArray &payload)
        : m_cursor(payload)
    {
    }

    bool atEnd() const { return m_cursor.atEnd(); }
    qsizetype remaining() const { return m_cursor.left(); }

    // A head of the major type with its argument; nothing is consumed otherwise.
    bool head(quint8 major, quint64 *value) { return m_cursor.expect(major, value); }

    // A text of exactly these ASCII characters; nothing is consumed otherwise.
    bool text(QLatin1StringView expected)
    {
        CborCursor start = m_cursor;
        quint64 length = 0;
        if (head(CborCursor::Text, &length) && length == quint64(expected.size()) && remaining() >= expected.size()
            && std::memcmp(m_cursor.at(), expected.data(), size_t(expected.size())) == 0) {
            m_cursor.skip(expected.size());
            return true;
        }
        m_cursor = start;
        return false;
    }

    bool byte(uchar expected)
    {
        if (m_cursor.atEnd() || m_cursor.peek() != expected)
            return false;
        m_cursor.skip(1);
        return true;
    }

    // Any text, read by the stream reader that the general decoding rests on, with its checks.
    bool anyText(QString *out)
    {
        QCborStreamReader reader(reinterpret_cast<const char *>(m_cursor.at()), remaining());
        if (!detail::readWholeText(reader, out) || reader.lastError() != QCborError::NoError)
            return false;
        m_cursor.skip(qsizetype(reader.currentOffset()));
        return true;
    }

private:
    CborCursor m_cursor;
};

bool readChangeResult(ReplyBytes &bytes, ChangeResult *result)
{
    quint64 entries = 0;
    if (!bytes.head(CborCursor::Map, &entries) || (entries != 1 && entries != 2)
        || !bytes.text(QLatin1StringView("status")))
        return false;
    if (bytes.text(QLatin1StringView("applied")))
        result->status = ChangeResult::Status::Applied;
    else if (bytes.text(QLatin1StringView("refused")))
        result->status = ChangeResult::Status::Refused;
    else if (bytes.text(QLatin1StringView("skipped")))
        result->status = ChangeResult::Status::Skipped;
    else
        return false;
    return entries == 1 || (bytes.text(QLatin1StringView("message")) && bytes.anyText(&result->message));
}

} // namespace

std::optional<ApplyUpdatesReply> decodeApplyUpdatesReplyPayload(const QByteArray &payload)
{
    ReplyBytes bytes(payload);
    ApplyUpdatesReply apply;
    quint64 n = 0;
    if (!bytes.head(CborCursor::Map, &n) || n != 4)
        return std::nullopt;
    if (!bytes.text(QLatin1StringView("id")) || !bytes.head(CborCursor::Unsigned, &n)
        || n > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    apply.id = n;
    if (!bytes.text(QLatin1StringView("ok")) || !bytes.byte(0xF5))
        return std::nullopt;
    if (!bytes.text(QLatin1StringView("errorCount")) || !bytes.head(CborCursor::Unsigned, &n)
        || n > quint64(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    apply.result.errorCount = int(n);
    // Each result takes more than one byte: a larger count is a lie, not a size to allocate.
    if (!bytes.text(QLatin1StringView("results")) || !bytes.head(CborCursor::Array, &n) || n > quint64(bytes.remaining()))
        return std::nullopt;
    apply.result.results.resize(qsizetype(n));
    for (ChangeResult &result : apply.result.results) {
        if (!readChangeResult(bytes, &result))
            return std::nullopt;
    }
    if (!bytes.atEnd())
        return std::nullopt;
    return apply;
}

} // namespace cotacao::protocol
