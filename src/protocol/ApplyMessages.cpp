// The program's applyUpdates messages written and read straight as bytes: the request from its
// changes or from a dataset's table of changes, and the usual reply.
#include "CborCursor.h"
#include "CborWriter.h"
#include "ErrorCodes.h"
#include "Messages.h"

#include <QCborStreamReader>

#include <cmath>
#include <cstring>
#include <limits>

namespace cotacao::protocol {

namespace {

using data::Change;
using data::ChangeResult;

// Turns an apply request into CBOR bytes and reads the plain form of its reply back, without
// building a CBOR map on the usual path. Both encoders put their changes between writeHead, which
// announces the entry and change counts, and writeTail, which adds the tag; the one for a table
// also prepares the bytes that repeat from change to change and then walks the flat key and value
// lists once. Decoding runs in one fixed order over a ReplyBytes, whose cursor each step moves
// forward, and the first departure from that order ends it with nullopt. Encoding errors raised
// here are thrown as RemoteError.
[[noreturn]] void failEncode(const QString &what)
{
    throw RemoteError(QString::fromLatin1(ErrorCode::Internal),
                      QStringLiteral("Erro interno ao montar a mensagem: ") + what);
}

QLatin1StringView kindName(Change::Kind kind)
{
    switch (kind) {
    case Change::Kind::Insert:
        return QLatin1StringView("insert");
    case Change::Kind::Modify:
        return QLatin1StringView("modify");
    case Change::Kind::Delete:
        return QLatin1StringView("delete");
    }
    // Reached by a kind that is none of the above. The table encoder's choice of head also falls
    // back to modify, so the two forms agree.
    return QLatin1StringView("modify");
}

// As encodeValue, the usual values written without a QCborValue of their own.
void writeValue(CborWriter &writer, const QVariant &value)
{
    if (!value.isValid()) {
        writer.null();
        return;
    }
    // A valid variant can still be null, holding a type but no value. Such a one skips the direct
    // reads below and follows the rules of encodeValue.
    if (!value.isNull()) {
        switch (value.typeId()) {
        case QMetaType::Int:
            writer.integer(*static_cast<const int *>(value.constData()));
            return;
        case QMetaType::Double:
            // NaN and the infinities are not written here: they leave the switch and encodeValue
            // decides about them.
            if (const double d = *static_cast<const double *>(value.constData()); std::isfinite(d)) {
                writer.real(d);
                return;
            }
            break;
        case QMetaType::QString:
            writer.text(QStringView(*static_cast<const QString *>(value.constData())));
            return;
        default:
            break;
        }
    }
    writer.value(encodeValue(value)); // the general rules, and their errors
}

// A definite-length map states its count first and has no closing mark, so exactly that many name
// and value pairs must follow. QVariantMap iterates in key order, which fixes the order of the
// names on the wire.
void writeValueMap(CborWriter &writer, const QVariantMap &values)
{
    writer.startMap(quint64(values.size()));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        writer.text(QStringView(it.key()));
        writeValue(writer, it.value());
    }
}

// Everything before the changes' items, and after them.
void writeHead(CborWriter &writer, const ApplyUpdatesRequest &request, qsizetype changeCount)
{
    // Five entries are fixed: op, id, provider, maxErrors and changes. Params without a tag makes
    // 6, both make 7. The tests for empty must stay the same as those guarding the entries here
    // and in writeTail, or the count would not match what follows.
    writer.startMap(quint64(5 + (request.params.isEmpty() ? 0 : 1) + (request.tag.isEmpty() ? 0 : 1)));
    writer.text(QLatin1StringView("op"));
    writer.text(QLatin1StringView(Op::ApplyUpdates));
    writer.text(QLatin1StringView("id"));
    writer.integer(qint64(request.id));
    writer.text(QLatin1StringView("provider"));
    writer.text(QStringView(request.provider));
    if (!request.params.isEmpty()) {
        writer.text(QLatin1StringView("params"));
        writeValueMap(writer, request.params);
    }
    writer.text(QLatin1StringView("maxErrors"));
    writer.integer(qint64(request.maxErrors));
    writer.text(QLatin1StringView("changes"));
    // Only opens the array: the caller must write exactly changeCount items before calling
    // writeTail. The count is an argument because the table encoder does not take its changes from
    // the request.
    writer.startArray(quint64(changeCount));
}

void writeTail(CborWriter &writer, const ApplyUpdatesRequest &request)
{
    if (!request.tag.isEmpty()) {
        writer.text(QLatin1StringView("tag"));
        writer.bytes(request.tag);
    }
}

// Column names as CBOR texts, written once for all the changes of a table.
QList<QByteArray> encodedNames(const QStringList &names)
{
    QList<QByteArray> encoded;
    for (const QString &name : names) {
        CborWriter writer(16);
        writer.text(QStringView(name));
        encoded.append(writer.take());
    }
    return encoded;
}

} // namespace

QByteArray encodeCbor(const ApplyUpdatesRequest &request)
{
    CborWriter writer(64 + request.changes.size() * 96);
    writeHead(writer, request, request.changes.size());
    for (const Change &change : request.changes) {
        writer.startMap(3);
        writer.text(QLatin1StringView("kind"));
        writer.text(kindName(change.kind));
        writer.text(QLatin1StringView("key"));
        writeValueMap(writer, change.key);
        writer.text(QLatin1StringView("values"));
        // Written as they stand, even for a deletion; the table encoder writes an empty map there
        // instead.
        writeValueMap(writer, change.values);
    }
    writeTail(writer, request);
    return writer.take();
}

QByteArray encodeCbor(const ApplyUpdatesRequest &request, const data::ChangeTable &changes)
{
    const qsizetype keyCount = changes.keyColumns.size();
    const qsizetype valueCount = changes.valueColumns.size();
    // The loops below move bare pointers through both lists with no bounds check, so the sizes
    // must fit beforehand. With 3 changes, 2 key columns and 4 value columns, there must be 6 keys
    // and 12 values.
    if (changes.keys.size() != changes.size() * keyCount || changes.values.size() != changes.size() * valueCount)
        failEncode(QStringLiteral("a tabela de alterações não tem um valor por coluna."));
    const QList<QByteArray> keyNames = encodedNames(changes.keyColumns);
    const QList<QByteArray> valueNames = encodedNames(changes.valueColumns);
    // What comes before the key's values and before the values', the same for every change of a kind.
    const auto kindHead = [keyCount](Change::Kind kind) {
        CborWriter head(32);
        head.startMap(3);
        head.text(QLatin1StringView("kind"));
        head.text(kindName(kind));
        head.text(QLatin1StringView("key"));
        // The head ends with the key map opened but unfilled. This works because CBOR containers
        // of definite length need only their count, so pieces made by separate writers can be
        // joined byte after byte.
        head.startMap(quint64(keyCount));
        return head.take();
    };
    const auto valuesHead = [](qsizetype count) {
        CborWriter head(16);
        head.text(QLatin1StringView("values"));
        head.startMap(quint64(count));
        return head.take();
    };
    const QByteArray heads[] = {kindHead(Change::Kind::Insert), kindHead(Change::Kind::Modify),
                                kindHead(Change::Kind::Delete)};
    const QByteArray withValues = valuesHead(valueCount);
    // A deletion still needs its "values" entry, as an empty map, since its head announced three
    // entries.
    const QByteArray withoutValues = valuesHead(0);
    CborWriter writer(64 + changes.size() * (32 + 12 * (keyCount + valueCount)));
    writeHead(writer, request, changes.size());
    // Neither pointer is reset between changes: each change starts where the one before it
    // stopped.
    const QVariant *key = changes.keys.constData();
    const QVariant *value = changes.values.constData();
    for (const Change::Kind kind : changes.kinds) {
        writer.raw(kind == Change::Kind::Insert ? heads[0] : kind == Change::Kind::Delete ? heads[2] : heads[1]);
        for (qsizetype c = 0; c < keyCount; ++c) {
            writer.raw(keyNames.at(c));
            writeValue(writer, *key++);
        }
        // A deletion carries no values: its row's are left out.
        const bool deletion = kind == Change::Kind::Delete;
        writer.raw(deletion ? withoutValues : withValues);
        // The pointer moves on for a deletion too. With 2 value columns, a deletion followed by an
        // insertion must leave the insertion starting at the third value, not at the deleted row's
        // first.
        for (qsizetype c = 0; c < valueCount; ++c, ++value) {
            if (!deletion) {
                writer.raw(valueNames.at(c));
                writeValue(writer, *value);
            }
        }
    }
    writeTail(writer, request);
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
        // Copying the cursor saves the position, because head() has already moved past the length
        // when the characters turn out to differ. "applied", "refused" and "skipped" all have 7
        // characters, so that case is an ordinary one.
        CborCursor start = m_cursor;
        quint64 length = 0;
        // The remaining size is checked before memcmp, which would otherwise read past a payload
        // cut short.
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
        // The reader starts at the cursor, so its offset at the end is the number of bytes to
        // skip. On failure the cursor stays put, but the output may hold part of the text.
        QCborStreamReader reader(reinterpret_cast<const char *>(m_cursor.at()), remaining());
        if (!reader.isString())
            return false;
        out->clear();
        auto chunk = reader.readString();
        while (chunk.status == QCborStreamReader::Ok) {
            out->append(chunk.data);
            chunk = reader.readString();
        }
        if (chunk.status != QCborStreamReader::EndOfString || reader.lastError() != QCborError::NoError)
            return false;
        m_cursor.skip(qsizetype(reader.currentOffset()));
        return true;
    }

private:
    CborCursor m_cursor;
};

// Expects the status first and the message, if there is one, second. A failure can leave the
// result half filled and the cursor midway, so the caller must drop the whole reply.
bool readChangeResult(ReplyBytes &bytes, ChangeResult *result)
{
    quint64 entries = 0;
    if (!bytes.head(CborCursor::Map, &entries) || (entries != 1 && entries != 2)
        || !bytes.text(QLatin1StringView("status")))
        return false;
    // The names can be tried in turn because a failed text() consumes nothing.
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
    // n serves every head in turn, so its value has to be stored before the next read overwrites
    // it.
    apply.id = n;
    // 0xF5 is CBOR's true. A reply with any other value here is left to the general decoding.
    if (!bytes.text(QLatin1StringView("ok")) || !bytes.byte(0xF5))
        return std::nullopt;
    // The upper bound keeps the conversion to int below from changing the value.
    if (!bytes.text(QLatin1StringView("errorCount")) || !bytes.head(CborCursor::Unsigned, &n)
        || n > quint64(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    apply.result.errorCount = int(n);
    // Each result takes more than one byte: a larger count is a lie, not a size to allocate.
    if (!bytes.text(QLatin1StringView("results")) || !bytes.head(CborCursor::Array, &n)
        || n > quint64(bytes.remaining()))
        return std::nullopt;
    apply.result.results.resize(qsizetype(n));
    for (ChangeResult &result : apply.result.results) {
        if (!readChangeResult(bytes, &result))
            return std::nullopt;
    }
    // Bytes left over after the last result also make the reply not plain.
    if (!bytes.atEnd())
        return std::nullopt;
    return apply;
}

} // namespace cotacao::protocol
