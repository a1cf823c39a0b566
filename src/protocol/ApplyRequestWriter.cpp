// The program's writing of an apply request straight as bytes, from its changes or from a
// dataset's table of changes; the server's reading is in ApplyRequestReader.cpp.
#include "ApplyRequest.h"

#include "CborWriter.h"
#include "MessageParts.h"

namespace cotacao::protocol {

namespace {

using data::Change;

// The wire names of the three kinds. A value outside the enum falls through the switch and goes
// out as "modify", the same choice the table's encoder makes when it picks a ready head.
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
    return QLatin1StringView("modify");
}

// Everything before the changes' items, and after them.
void writeHead(CborWriter &writer, const ApplyUpdatesRequest &request, qsizetype changeCount)
{
    // CBOR wants the number of entries before the entries themselves. Five are written every time
    // (op, id, provider, maxErrors, changes), so a request with params but no tag declares 6. The
    // tag is counted here although writeTail writes it: the two conditions must stay the same, or
    // the map's count is wrong.
    writer.startMap(quint64(5 + (request.params.isEmpty() ? 0 : 1) + (request.tag.isEmpty() ? 0 : 1)));
    writer.text(QLatin1StringView("op"));
    writer.text(QLatin1StringView(Op::ApplyUpdates));
    writer.text(QLatin1StringView("id"));
    writer.integer(qint64(request.id));
    writer.text(QLatin1StringView("provider"));
    writer.text(QStringView(request.provider));
    if (!request.params.isEmpty()) {
        writer.text(QLatin1StringView("params"));
        writer.variantMap(request.params);
    }
    writer.text(QLatin1StringView("maxErrors"));
    writer.integer(qint64(request.maxErrors));
    writer.text(QLatin1StringView("changes"));
    // The array is only opened here. The caller must write exactly changeCount items before it
    // calls writeTail, as nothing marks the array's end.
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
        // Each name gets a writer of its own, so that the bytes kept hold the text's head as well
        // and can be copied with raw() wherever the name is a key.
        CborWriter writer(16);
        writer.text(QStringView(name));
        encoded.append(writer.take());
    }
    return encoded;
}

} // namespace

QByteArray encodeCbor(const ApplyUpdatesRequest &request)
{
    // The sizes are estimates to spare reallocations. A low one costs only a growth of the buffer.
    CborWriter writer(64 + request.changes.size() * 96);
    writeHead(writer, request, request.changes.size());
    for (const Change &change : request.changes) {
        writer.startMap(3);
        writer.text(QLatin1StringView("kind"));
        writer.text(kindName(change.kind));
        writer.text(QLatin1StringView("key"));
        writer.variantMap(change.key);
        writer.text(QLatin1StringView("values"));
        writer.variantMap(change.values);
    }
    writeTail(writer, request);
    return writer.take();
}

// Takes its changes from the table and never reads request.changes. Keys and values are flat
// lists, row after row, so the writing is one walk over each with the names and heads already
// encoded.
QByteArray encodeCbor(const ApplyUpdatesRequest &request, const data::ChangeTable &changes)
{
    const qsizetype keyCount = changes.keyColumns.size();
    const qsizetype valueCount = changes.valueColumns.size();
    // The pointers below walk the lists without a bounds check, so the sizes must agree first: 2
    // changes with 3 key columns need exactly 6 keys.
    if (changes.keys.size() != changes.size() * keyCount || changes.values.size() != changes.size() * valueCount)
        detail::failEncoding(QStringLiteral("a tabela de alterações não tem um valor por coluna."));
    const QList<QByteArray> keyNames = encodedNames(changes.keyColumns);
    const QList<QByteArray> valueNames = encodedNames(changes.valueColumns);
    // What comes before the key's values and before the values', the same for every change of a kind.
    const auto kindHead = [keyCount](Change::Kind kind) {
        CborWriter head(32);
        head.startMap(3);
        head.text(QLatin1StringView("kind"));
        head.text(kindName(kind));
        head.text(QLatin1StringView("key"));
        head.startMap(quint64(keyCount));
        return head.take();
    };
    const auto valuesHead = [](qsizetype count) {
        CborWriter head(16);
        head.text(QLatin1StringView("values"));
        head.startMap(quint64(count));
        return head.take();
    };
    // The order is insert, modify, delete, and the loop picks by these positions.
    const QByteArray heads[] = {kindHead(Change::Kind::Insert), kindHead(Change::Kind::Modify),
                                kindHead(Change::Kind::Delete)};
    const QByteArray withValues = valuesHead(valueCount);
    // A deletion still has its "values" entry, with an empty map, because kindHead has already
    // declared three entries for every change.
    const QByteArray withoutValues = valuesHead(0);
    CborWriter writer(64 + changes.size() * (32 + 12 * (keyCount + valueCount)));
    writeHead(writer, request, changes.size());
    const QVariant *key = changes.keys.constData();
    const QVariant *value = changes.values.constData();
    for (const Change::Kind kind : changes.kinds) {
        writer.raw(kind == Change::Kind::Insert ? heads[0] : kind == Change::Kind::Delete ? heads[2] : heads[1]);
        // The pointer runs on through the keys of all the changes, deletions included, so it is
        // never set back.
        for (qsizetype c = 0; c < keyCount; ++c) {
            writer.raw(keyNames.at(c));
            writer.variant(*key++);
        }
        // A deletion carries no values: its row's are left out.
        const bool deletion = kind == Change::Kind::Delete;
        writer.raw(deletion ? withoutValues : withValues);
        // The pointer moves on for a deletion too, though nothing is written. With 4 value columns
        // and a deletion as change 1, values 4 to 7 are passed over and change 2 starts at value
        // 8, where its row is.
        for (qsizetype c = 0; c < valueCount; ++c, ++value) {
            if (!deletion) {
                writer.raw(valueNames.at(c));
                writer.variant(*value);
            }
        }
    }
    writeTail(writer, request);
    return writer.take();
}

} // namespace cotacao::protocol
