/*
 * Answers record requests and applies changes on tables held in memory, so tests can run without a
 * server. A test first stores tables and query results; getRecords then filters or looks them up,
 * and applyUpdates edits the same tables, so later reads see the changes. Both log the call, run
 * the test's hook and then throw a pending failure, in that order, before touching any data.
 */
#include "MemoryProvider.h"

#include "data/Error.h"

namespace cotacao::testsupport {

using data::Change;
using data::ChangeResult;
using data::DataPacket;

namespace {

int columnIndex(const DataPacket &table, const QString &name)
{
    for (qsizetype i = 0; i < table.fields.size(); ++i) {
        if (table.fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// An invalid value equals only another invalid one. If either side is a string the texts are
// compared, so 5 matches "5"; otherwise both go through double, so an int 2 matches 2.0.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    return a.toDouble() == b.toDouble();
}

// An empty map matches every row, and a name that is not a column matches none.
bool rowMatches(const DataPacket &table, const QVariantList &row, const QVariantMap &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int c = columnIndex(table, it.key());
        if (c < 0 || !sameValue(row.value(c), it.value()))
            return false;
    }
    return true;
}

} // namespace

void MemoryProvider::setTable(const QString &providerName, const DataPacket &table)
{
    m_tables.insert(providerName, table);
}

// For an unknown name the reference is to a shared static packet, so it never dangles; otherwise
// it points into m_tables, so don't keep it across a change of the tables.
const DataPacket &MemoryProvider::table(const QString &providerName) const
{
    static const DataPacket empty;
    const auto it = m_tables.constFind(providerName);
    return it == m_tables.cend() ? empty : *it;
}

void MemoryProvider::setQueryResult(const QString &commandText, const DataPacket &packet)
{
    m_queries.insert(commandText, packet);
}

void MemoryProvider::clearCalls()
{
    m_getCalls.clear();
    m_applyCalls.clear();
}

void MemoryProvider::throwIfFailing()
{
    if (m_failure.isEmpty())
        return;
    const QString message = m_failure;
    // Cleared before the throw, so one failure hits one call and the next call goes through.
    m_failure.clear();
    throw Error(message);
}

DataPacket MemoryProvider::getRecords(const QString &providerName, const QString &commandText, const QVariantMap &params)
{
    // Logged before anything can throw, so failed calls are counted as well.
    m_getCalls.append({providerName, commandText, params});
    if (duringGetRecords)
        duringGetRecords();
    throwIfFailing();
    // A command is found by its exact text and its stored packet returned whole; params do not
    // filter it.
    if (!commandText.isEmpty()) {
        const auto query = m_queries.constFind(commandText);
        if (query == m_queries.cend())
            throw Error(QStringLiteral("Unknown command: %1").arg(commandText));
        return *query;
    }
    const DataPacket &source = table(providerName);
    QVariantMap filter;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Parameters that are invalid or name no column are dropped here, because rowMatches would
        // reject every row for an unknown name.
        if (it.value().isValid() && columnIndex(source, it.key()) >= 0)
            filter.insert(it.key(), it.value());
    }
    DataPacket result;
    result.fields = source.fields;
    for (const QVariantList &row : source.rows) {
        if (rowMatches(source, row, filter))
            result.rows.append(row);
    }
    return result;
}

QString MemoryProvider::applyOne(DataPacket &table, const Change &change) const
{
    if (change.kind == Change::Kind::Insert) {
        QVariantList row(table.fields.size());
        QVariantMap all = change.key;
        // Where key and values share a name, the one from values wins. Columns named in neither
        // stay invalid.
        all.insert(change.values);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            const int c = columnIndex(table, it.key());
            if (c < 0)
                return QStringLiteral("Column %1 not found").arg(it.key());
            row[c] = it.value();
        }
        // Reached only once every name has been resolved, so a refused insert adds no row.
        table.rows.append(row);
        return {};
    }
    // Only the first row that matches the key is changed or deleted; returning at once also means
    // the index is not used after removeAt has shifted the rows.
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        if (!rowMatches(table, table.rows[r], change.key))
            continue;
        if (change.kind == Change::Kind::Delete) {
            table.rows.removeAt(r);
            return {};
        }
        for (auto it = change.values.cbegin(); it != change.values.cend(); ++it) {
            const int c = columnIndex(table, it.key());
            if (c < 0)
                return QStringLiteral("Column %1 not found").arg(it.key());
            table.rows[r][c] = it.value();
        }
        return {};
    }
    return QStringLiteral("Record not found or changed by another user");
}

data::ApplyResult MemoryProvider::applyUpdates(const QString &providerName, const QVariantMap &params,
                                               const QList<Change> &changes, int maxErrors)
{
    m_applyCalls.append({providerName, params, changes, maxErrors});
    if (duringApply)
        duringApply();
    throwIfFailing();
    // Looked up after the hook, so tables replaced by it are the ones edited. An unknown name gets
    // an empty table here.
    DataPacket &target = m_tables[providerName];
    data::ApplyResult result;
    for (const Change &change : changes) {
        ChangeResult outcome;
        // A negative maxErrors never stops. With 0, the first refusal makes errorCount 1 and the
        // rest are skipped; with 1, it takes a second refusal. Changes already applied stay in the
        // table.
        if (maxErrors >= 0 && result.errorCount > maxErrors) {
            outcome.status = ChangeResult::Status::Skipped; // the server stops after too many errors
        } else {
            // The test's refusal is asked first, and a non-empty answer leaves the table
            // untouched.
            QString message = m_refusal ? m_refusal(providerName, change) : QString();
            if (message.isEmpty())
                message = applyOne(target, change);
            if (!message.isEmpty()) {
                outcome.status = ChangeResult::Status::Refused;
                outcome.message = message;
                ++result.errorCount;
            }
        }
        // Every change gets an outcome, skipped ones too, so results line up with changes by
        // index.
        result.results.append(outcome);
    }
    return result;
}

data::FieldDef MemoryProvider::column(const QString &name, data::FieldType type, int size)
{
    data::FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    return def;
}

// Each row must list its values in the order of the columns, as lookups go by index.
DataPacket MemoryProvider::packet(const QList<data::FieldDef> &columns, const QList<QVariantList> &rows)
{
    DataPacket p;
    p.fields = columns;
    p.rows = rows;
    return p;
}

} // namespace cotacao::testsupport
