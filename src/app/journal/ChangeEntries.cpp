/*
 * Stores ranges of dataset changes as CBOR bytes and reads them back, either as a list of changes
 * or as journal entries. The first element of the stored array names its form: a table with shared
 * column names, or a list in which each change carries its own names. Both encoders take a range,
 * so a large set can be stored in parts. quotationRuns() splits such a range where the quotation
 * code changes. Encoders and decoders agree on element positions alone, so they must be changed
 * together.
 */
#include "ChangeEntries.h"

#include "protocol/CborWriter.h"
#include "protocol/Contract.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

namespace cotacao::app::journal {

namespace {

const QString kCodCotacao = QString::fromLatin1(protocol::item::CodCotacao.name);
const QString kCodPro = QString::fromLatin1(protocol::item::CodPro.name);
const QString kCodOferta = QString::fromLatin1(protocol::offer::CodOferta.name);

// The two ways a part's changes are stored: as the dataset's table, or one change after another.
enum class Form : qint64 { Table = 1, List = 2 };

void writeNames(protocol::CborWriter &writer, const QStringList &names)
{
    writer.startArray(quint64(names.size()));
    for (const QString &name : names)
        writer.text(QStringView(name));
}

QVariant valueOf(const QCborValue &value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    if (value.isInteger()) {
        const qint64 integer = value.toInteger();
        // CBOR has one integer type, so the width is chosen by value: 5 returns as an int, while
        // 3000000000 does not survive the cast to int and stays a qint64.
        return integer == qint64(int(integer)) ? QVariant(int(integer)) : QVariant(integer);
    }
    if (value.isDouble())
        return value.toDouble();
    return value.toString();
}

QVariantMap mapOf(const QCborValue &value)
{
    QVariantMap map;
    for (const auto &[key, item] : value.toMap())
        map.insert(key.toString(), valueOf(item));
    return map;
}

QList<data::Change> tableChanges(const QCborArray &stored)
{
    const QCborArray keyNames = stored.at(1).toArray();
    const QCborArray valueNames = stored.at(2).toArray();
    const QCborArray kinds = stored.at(3).toArray();
    const QCborArray keys = stored.at(4).toArray();
    const QCborArray values = stored.at(5).toArray();
    // Keys and values are flat lists, one change after another, so their lengths must be exact
    // multiples: 2 changes with 3 key names need 6 keys. A part that does not fit yields no
    // changes at all.
    if (keys.size() != kinds.size() * keyNames.size() || values.size() != kinds.size() * valueNames.size())
        return {};
    QList<data::Change> changes;
    changes.reserve(kinds.size());
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        data::Change change;
        change.kind = data::Change::Kind(kinds.at(i).toInteger());
        // With 3 key names, name 2 of change 1 is found at 1 * 3 + 2 = 5.
        for (qsizetype k = 0; k < keyNames.size(); ++k)
            change.key.insert(keyNames.at(k).toString(), valueOf(keys.at(i * keyNames.size() + k)));
        // A deletion occupies its value slots in the table like other changes, but they are not
        // read into the result.
        if (change.kind != data::Change::Kind::Delete) {
            for (qsizetype v = 0; v < valueNames.size(); ++v)
                change.values.insert(valueNames.at(v).toString(), valueOf(values.at(i * valueNames.size() + v)));
        }
        changes.append(std::move(change));
    }
    return changes;
}

QList<data::Change> listChanges(const QCborArray &stored)
{
    QList<data::Change> changes;
    // Element 0 is the form tag, which was already read to get here, so the size is at least 1 and
    // the changes start at index 1.
    changes.reserve(stored.size() - 1);
    for (qsizetype i = 1; i < stored.size(); ++i) {
        const QCborArray one = stored.at(i).toArray();
        changes.append({data::Change::Kind(one.at(0).toInteger()), mapOf(one.at(1)), mapOf(one.at(2))});
    }
    return changes;
}

template<typename QuotationAt>
QList<QuotationRun> runsOf(qsizetype from, qsizetype count, const QuotationAt &quotationAt)
{
    // Only neighbours are joined: codes 7, 7, 9, 7 from position 0 give runs starting at 0, 2 and
    // 3 with counts 2, 1 and 1. The start is an index into the whole change set, not relative to
    // `from`.
    QList<QuotationRun> runs;
    for (qsizetype i = from; i < from + count; ++i) {
        const int codCotacao = quotationAt(i);
        // A new run opens with count 0 because the increment below also counts its first change.
        if (runs.isEmpty() || runs.last().codCotacao != codCotacao)
            runs.append({i, 0, codCotacao});
        ++runs.last().count;
    }
    return runs;
}

} // namespace

bool isOffers(const QString &providerName)
{
    return providerName == QLatin1String(protocol::kDspCotacaoOferta);
}

bool isJournaled(const QString &providerName)
{
    return providerName == QLatin1String(protocol::kDspCotacaoFornecedorProd) || isOffers(providerName);
}

QByteArray encodeChanges(const data::ChangeTable &changes, qsizetype from, qsizetype count)
{
    const qsizetype keyCount = changes.keyColumns.size();
    const qsizetype valueCount = changes.valueColumns.size();
    // The protocol's writer: straight into the bytes, as the request itself is written.
    protocol::CborWriter writer(count * (keyCount + valueCount) * 4 + 64);
    // The order is form, key names, value names, kinds, keys, values; tableChanges() reads them by
    // these positions.
    writer.startArray(6);
    writer.integer(qint64(Form::Table));
    writeNames(writer, changes.keyColumns);
    writeNames(writer, changes.valueColumns);
    writer.startArray(quint64(count));
    for (qsizetype i = from; i < from + count; ++i)
        writer.integer(qint64(changes.kinds.at(i)));
    writer.startArray(quint64(count * keyCount));
    // The range is scaled to cells: from 2, count 3 and 2 key columns cover cells 4 to 9.
    for (qsizetype i = from * keyCount; i < (from + count) * keyCount; ++i)
        writer.variant(changes.keys.at(i));
    writer.startArray(quint64(count * valueCount));
    for (qsizetype i = from * valueCount; i < (from + count) * valueCount; ++i)
        writer.variant(changes.values.at(i));
    return writer.take();
}

QByteArray encodeChanges(const QList<data::Change> &changes, qsizetype from, qsizetype count)
{
    protocol::CborWriter writer;
    // One more element than there are changes, for the form tag; CBOR needs the length up front.
    writer.startArray(quint64(count + 1));
    writer.integer(qint64(Form::List));
    for (qsizetype i = from; i < from + count; ++i) {
        const data::Change &change = changes.at(i);
        writer.startArray(3);
        writer.integer(qint64(change.kind));
        writer.variantMap(change.key);
        // A deletion stores an empty map instead of leaving it out, so the three-element layout
        // holds for every change.
        writer.variantMap(change.kind == data::Change::Kind::Delete ? QVariantMap() : change.values);
    }
    return writer.take();
}

QList<data::Change> decodeChanges(const QByteArray &stored)
{
    // Bytes that hold no CBOR array give an empty one, whose element 0 reads as 0; that matches
    // neither form, and the result is an empty list.
    const QCborArray array = QCborValue::fromCbor(stored).toArray();
    switch (Form(array.at(0).toInteger())) {
    case Form::Table:
        return tableChanges(array);
    case Form::List:
        return listChanges(array);
    }
    return {};
}

QList<QuotationRun> quotationRuns(const data::ChangeTable &changes, qsizetype from, qsizetype count)
{
    const qsizetype column = changes.keyColumns.indexOf(kCodCotacao);
    // Without a quotation column each change counts as quotation 0, so the whole range becomes a
    // single run.
    return runsOf(from, count, [&changes, column](qsizetype i) { return column < 0 ? 0 : changes.key(i, column).toInt(); });
}

QList<QuotationRun> quotationRuns(const QList<data::Change> &changes, qsizetype from, qsizetype count)
{
    // A change whose key lacks the code counts as quotation 0 here as well.
    return runsOf(from, count, [&changes](qsizetype i) { return changes.at(i).key.value(kCodCotacao).toInt(); });
}

QList<JournalEntry> entriesOf(const QByteArray &stored, bool offers)
{
    const QList<data::Change> changes = decodeChanges(stored);
    QList<JournalEntry> entries;
    entries.reserve(changes.size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const data::Change &change = changes.at(i);
        JournalEntry entry;
        // The position within this stored part, not within the change set it was encoded from: a
        // part encoded from 100 starts again at 0.
        entry.change = int(i);
        entry.codCotacao = change.key.value(kCodCotacao).toInt();
        entry.codPro = change.key.value(kCodPro).toInt();
        // The offer code is looked up only for offers; other entries keep the member's initial
        // value.
        if (offers)
            entry.codOferta = change.key.value(kCodOferta).toInt();
        entry.kind = change.kind;
        entry.values = change.values;
        entries.append(std::move(entry));
    }
    return entries;
}

} // namespace cotacao::app::journal
