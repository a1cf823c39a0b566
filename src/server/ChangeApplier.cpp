#include "ChangeApplier.h"

#include "ApplyTags.h"
#include "ChangeChecks.h"
#include "Refusal.h"
#include "protocol/ApplyReply.h"
#include "protocol/Messages.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace cotacao::server {

namespace {

using data::Change;
using data::ChangeResult;
using Type = ChangeValue::Type;

const QString kNotFound = QStringLiteral("Registro não encontrado ou alterado por outro usuário.");

constexpr int kMaxColumns = 8; // the widest table has 7

QString columnList(const QList<ApplyColumn> &columns, const QString &separator, int firstParam, bool assign)
{
    QStringList parts;
    for (int i = 0; i < columns.size(); ++i) {
        const QString name = QLatin1String(columns.at(i).name);
        parts.append(assign ? QStringLiteral("%1 = $%2").arg(name).arg(firstParam + i) : name);
    }
    return parts.join(separator);
}

// Whether the insert itself fails on a key already there, so that the key need not be looked
// for first: on SQLite, a unique index (the primary key of the standard schema) within the key
// columns, no conflict clause of the table's own that would replace or skip rows instead, no
// trigger that could act before the check. PostgreSQL keeps the look-up: a failed statement
// there would cost the change its savepoint's rollback anyway.
bool insertRefusesDuplicates(SqlConnection &db, const ApplyTable &table)
{
    if (db.engine() != Engine::Sqlite)
        return false;
    const QString name = QLatin1String(table.table);
    const SqlRows schema = db.query(QStringLiteral("SELECT type, sql FROM sqlite_master WHERE lower(tbl_name) = lower($1) "
                                                   "AND type IN ('table', 'trigger')"),
                                    {name});
    for (const QVariantList &row : schema.rows)
        if (row.at(0).toString() != QLatin1String("table")
            || row.at(1).toString().contains(QLatin1String("CONFLICT"), Qt::CaseInsensitive))
            return false;
    QStringList keys;
    for (const ApplyColumn &column : table.keys)
        keys.append(QString::fromLatin1(column.name).toLower());
    const SqlRows indexes = db.query(
        QStringLiteral("SELECT name FROM pragma_index_list($1) WHERE \"unique\" AND NOT partial"), {name});
    for (const QVariantList &index : indexes.rows) {
        const SqlRows columns = db.query(QStringLiteral("SELECT name FROM pragma_index_info($1)"), {index.at(0)});
        const bool withinKey = !columns.rows.isEmpty()
                            && std::all_of(columns.rows.cbegin(), columns.rows.cend(), [&](const QVariantList &column) {
                                   return !column.at(0).isNull() && keys.contains(column.at(0).toString().toLower());
                               });
        if (withinKey)
            return true;
    }
    return false;
}

// A table's statements, built once for every apply: their text cost a single-row apply as much
// as running one of them.
struct TableStatements
{
    QString exists;
    QString remove;
    QList<QString> update; // by the set of written columns
};

TableStatements statementsFor(const ApplyTable &table)
{
    TableStatements statements;
    const QString name = QLatin1String(table.table);
    const QString keyCondition = columnList(table.keys, QStringLiteral(" AND "), 1, true);
    statements.exists = QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(name, keyCondition);
    statements.remove = QStringLiteral("DELETE FROM %1 WHERE %2").arg(name, keyCondition);
    for (int columns = 0; columns < (1 << table.written.size()); ++columns) {
        QList<ApplyColumn> set;
        for (qsizetype w = 0; w < table.written.size(); ++w)
            if (columns & (1 << w))
                set.append(table.written.at(w));
        statements.update.append(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                     .arg(name, columnList(set, QStringLiteral(", "), 1, true),
                                          columnList(table.keys, QStringLiteral(" AND "), int(set.size()) + 1, true)));
    }
    return statements;
}

const TableStatements &statementsOf(ProviderId provider)
{
    static const std::array<TableStatements, 3> statements{statementsFor(applyTableOf(ProviderId::Consultas)),
                                                           statementsFor(applyTableOf(ProviderId::Itens)),
                                                           statementsFor(applyTableOf(ProviderId::Ofertas))};
    return statements.at(size_t(provider));
}

// Values bound by position: the key first, then what a statement writes.
class Params
{
public:
    void append(const SqlValue &value) { m_values[m_size++] = value; }
    std::span<const SqlValue> span() const { return {m_values.data(), size_t(m_size)}; }
    Params first(int count) const
    {
        Params out;
        for (int i = 0; i < count; ++i)
            out.append(m_values[size_t(i)]);
        return out;
    }

private:
    std::array<SqlValue, kMaxColumns> m_values;
    int m_size = 0;
};

QString databaseMessage(const SqlError &error)
{
    return QStringLiteral("Erro do banco de dados: %1").arg(error.message());
}

// The results so far, one per change in order, and whether the refusals have stopped the rest.
class Outcome
{
public:
    Outcome(int maxErrors, qsizetype changes)
        : m_maxErrors(maxErrors)
    {
        m_result.results.reserve(changes);
    }

    bool stopped() const { return m_stopped; }
    void applied() { m_result.results.append({ChangeResult::Status::Applied, QString()}); }
    void skipped() { m_result.results.append({ChangeResult::Status::Skipped, QString()}); }
    void refused(const QString &message)
    {
        m_result.results.append({ChangeResult::Status::Refused, message});
        ++m_result.errorCount;
        m_stopped = m_maxErrors >= 0 && m_result.errorCount > m_maxErrors;
    }
    data::ApplyResult take() { return std::move(m_result); }

private:
    int m_maxErrors;
    bool m_stopped = false;
    data::ApplyResult m_result;
};

// Rows written together by one statement, at most; fewer go in the smaller sizes.
constexpr qsizetype kGatheredSizes[] = {64, 16, 4};

class Applier
{
public:
    Applier(SqlConnection &db, const ApplyRequest &request, WriterMemory *memory)
        : m_db(db)
        , m_open(memory ? &memory->openQuotations : nullptr)
        , m_request(request)
        , m_changes(request.changes)
        , m_table(applyTableOf(request.provider))
        , m_keyCount(int(m_table.keys.size()))
        , m_sql(statementsOf(request.provider))
    {
    }

    void apply(qsizetype change)
    {
        const Change::Kind kind = m_changes.kind(change);
        if (kind == Change::Kind::Modify && !m_table.modifiable)
            throw Refusal(QStringLiteral("Uma oferta não pode ser alterada; exclua-a e inclua-a novamente."));
        Params key;
        readKey(change, kind, key);
        requireOpenQuotation(int(key.span().front().integer));
        switch (kind) {
        case Change::Kind::Insert:
            insert(change, key);
            break;
        case Change::Kind::Modify:
            modify(change, key);
            break;
        case Change::Kind::Delete:
            remove(key);
            break;
        }
    }

    // Where the insert itself refuses a key already there, inserts are gathered and written
    // several rows a statement; a statement refused for any of its rows is taken row by row.
    bool gathersInserts() { return insertRefuses(); }
    qsizetype gathered() const { return qsizetype(m_gathered.size()); }

    // Checks an insert as apply() does (throwing the same Refusal) and keeps its row.
    void gather(qsizetype change)
    {
        Params key;
        readKey(change, Change::Kind::Insert, key);
        requireOpenQuotation(int(key.span().front().integer));
        m_gathered.push_back(insertRow(change, key));
    }

    // Writes the gathered rows and reports each to the outcome, in order.
    void flush(Outcome &outcome)
    {
        qsizetype done = 0;
        while (done < gathered()) {
            if (outcome.stopped()) {
                outcome.skipped();
                ++done;
                continue;
            }
            const qsizetype left = gathered() - done;
            const auto size = std::find_if(std::begin(kGatheredSizes), std::end(kGatheredSizes),
                                           [&](qsizetype s) { return s <= left; });
            const qsizetype count = size == std::end(kGatheredSizes) ? 1 : *size;
            if (count > 1 && insertTogether(done, count)) {
                for (qsizetype i = 0; i < count; ++i)
                    outcome.applied();
            } else {
                for (qsizetype i = done; i < done + count; ++i)
                    insertAlone(m_gathered[size_t(i)], outcome);
            }
            done += count;
        }
        m_gathered.clear();
    }

private:
    bool insertTogether(qsizetype first, qsizetype count)
    {
        m_together.clear();
        for (qsizetype i = first; i < first + count; ++i)
            for (const SqlValue &value : m_gathered[size_t(i)].span())
                m_together.push_back(value);
        try {
            m_db.executeValues(insertSql(count), m_together);
            return true;
        } catch (const SqlError &error) {
            // SQLite has undone the whole statement.
            if (error.kind() != SqlError::Kind::Constraint)
                throw;
            return false;
        }
    }

    void insertAlone(const Params &row, Outcome &outcome)
    {
        if (outcome.stopped()) {
            outcome.skipped();
            return;
        }
        try {
            writeInsert(row);
            outcome.applied();
        } catch (const Refusal &error) {
            outcome.refused(error.message());
        } catch (const SqlError &error) {
            if (error.kind() != SqlError::Kind::Constraint)
                throw;
            outcome.refused(databaseMessage(error));
        }
    }

    const QString &insertSql(qsizetype rows)
    {
        QString &sql = m_insertSqls[rows];
        if (sql.isEmpty()) {
            const int columns = int(m_table.columnCount());
            QStringList values;
            for (qsizetype r = 0; r < rows; ++r) {
                QStringList row;
                for (int c = 1; c <= columns; ++c)
                    row.append(QStringLiteral("$%1").arg(r * columns + c));
                values.append(QLatin1Char('(') + row.join(QStringLiteral(", ")) + QLatin1Char(')'));
            }
            sql = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES %4")
                      .arg(QLatin1String(m_table.table), columnList(m_table.keys, QStringLiteral(", "), 0, false),
                           columnList(m_table.written, QStringLiteral(", "), 0, false), values.join(QStringLiteral(", ")));
        }
        return sql;
    }

    // Where a change's key values are: the old values (key) for a modify or delete, the new
    // ones for an insert; each falls back on the other map.
    void readKey(qsizetype change, Change::Kind kind, Params &key) const
    {
        const bool insert = kind == Change::Kind::Insert;
        for (int k = 0; k < m_keyCount; ++k) {
            const ChangeValue &inKey = m_changes.keyValue(change, k);
            const ChangeValue &inValues = m_changes.value(change, k);
            const ChangeValue *value = insert ? &inValues : &inKey;
            if (isNull(*value))
                value = insert ? &inKey : &inValues;
            const char *name = m_table.keys.at(k).name;
            if (isNull(*value))
                throw Refusal(QStringLiteral("Falta o valor de %1 para identificar o registro.")
                                  .arg(QString::fromLatin1(name).toUpper()));
            key.append(integerValue(asInteger(*value, name)));
        }
    }

    // Checked once per request, or once for as long as the writer remembers it.
    void requireOpenQuotation(int codCotacao)
    {
        const std::pair<int, int> quotation{m_request.codFor, codCotacao};
        if (m_open ? m_open->contains(quotation) : m_openQuotations.contains(codCotacao))
            return;
        const QuotationState state = requireOwnQuotation(m_db, m_request.codFor, codCotacao, true);
        if (state.status != 0)
            throw Refusal(QStringLiteral("A cotação %1 está encerrada e não aceita mais alterações.").arg(codCotacao));
        if (m_open)
            m_open->insert(quotation);
        else
            m_openQuotations.insert(codCotacao);
    }

    QString duplicateMessage(const Params &key) const
    {
        QStringList parts;
        for (int i = 0; i < m_keyCount; ++i)
            parts.append(QStringLiteral("%1 %2")
                             .arg(QString::fromLatin1(m_table.keys.at(i).name).toUpper())
                             .arg(key.span()[size_t(i)].integer));
        return QStringLiteral("Já existe um registro com essa chave (%1).").arg(parts.join(QStringLiteral(", ")));
    }

    // The key, then the written columns' checked values.
    Params insertRow(qsizetype change, const Params &key) const
    {
        Params row = key;
        for (qsizetype w = 0; w < m_table.written.size(); ++w)
            row.append(checkedValue(m_changes.value(change, m_keyCount + w), m_table.written.at(w), m_changes));
        return row;
    }

    void insert(qsizetype change, const Params &key) { writeInsert(insertRow(change, key)); }

    void writeInsert(const Params &row)
    {
        const Params key = row.first(m_keyCount);
        if (insertRefuses()) {
            try {
                m_db.executeValues(insertSql(1), row.span());
            } catch (const SqlError &error) {
                // A key already there comes first, as when it was looked for before the insert.
                if (error.kind() == SqlError::Kind::Constraint && rowExists(key))
                    throw Refusal(duplicateMessage(key));
                throw;
            }
            return;
        }
        if (rowExists(key))
            throw Refusal(duplicateMessage(key));
        m_db.executeValues(insertSql(1), row.span());
    }

    bool rowExists(const Params &key) { return m_db.hasRows(m_sql.exists, key.span()); }

    // Read from the schema when the first insert comes: it costs more than a modify's whole
    // apply, which never needs it.
    bool insertRefuses()
    {
        if (!m_insertRefusesDuplicates)
            m_insertRefusesDuplicates = insertRefusesDuplicates(m_db, m_table);
        return *m_insertRefusesDuplicates;
    }

    void modify(qsizetype change, const Params &key)
    {
        // The key locates the row and is never rewritten.
        for (int k = 0; k < m_keyCount; ++k) {
            const ChangeValue &changed = m_changes.value(change, k);
            if (!isNull(changed) && asInteger(changed, m_table.keys.at(k).name) != key.span()[size_t(k)].integer)
                throw Refusal(QStringLiteral("A chave do registro (%1) não pode ser alterada.")
                                  .arg(columnList(m_table.keys, QStringLiteral(", "), 0, false).toUpper()));
        }
        // The written values first, then the key: the statement's numbers in order of appearance.
        Params params;
        int columns = 0;
        for (qsizetype w = 0; w < m_table.written.size(); ++w) {
            const ChangeValue &value = m_changes.value(change, m_keyCount + w);
            if (value.type == Type::Absent)
                continue;
            columns |= 1 << w;
            params.append(checkedValue(value, m_table.written.at(w), m_changes));
        }
        if (columns == 0) {
            // Nothing to write: the row must still be there.
            if (!rowExists(key))
                throw Refusal(kNotFound);
            return;
        }
        for (const SqlValue &value : key.span())
            params.append(value);
        if (m_db.executeValues(updateSql(columns), params.span()) == 0)
            throw Refusal(kNotFound);
    }

    const QString &updateSql(int columns) const { return m_sql.update.at(columns); }

    void remove(const Params &key)
    {
        if (m_db.executeValues(m_sql.remove, key.span()) == 0)
            throw Refusal(kNotFound);
    }

    SqlConnection &m_db;
    QSet<std::pair<int, int>> *m_open;
    const ApplyRequest &m_request;
    const ChangeList &m_changes;
    const ApplyTable &m_table;
    const int m_keyCount;
    const TableStatements &m_sql;
    std::optional<bool> m_insertRefusesDuplicates;
    QHash<qsizetype, QString> m_insertSqls; // by rows per statement
    std::vector<Params> m_gathered;
    std::vector<SqlValue> m_together;
    QSet<int> m_openQuotations; // without the writer's memory
};

data::ApplyResult applyChanges(SqlConnection &db, const ApplyRequest &request, WriterMemory *memory)
{
    Outcome outcome(request.maxErrors, request.changes.size());
    Applier applier(db, request, memory);
    // Each change writes with a single statement, and SQLite undoes a failed statement by
    // itself; PostgreSQL aborts the whole transaction on an error, so it needs the savepoint
    // (sent along with the change's statements, as is its release).
    const bool savepoints = db.engine() != Engine::Sqlite;
    for (qsizetype change = 0; change < request.changes.size(); ++change) {
        if (outcome.stopped()) {
            outcome.skipped();
            continue;
        }
        if (request.changes.kind(change) == Change::Kind::Insert && applier.gathersInserts()) {
            // A change that fails its checks waits for the rows gathered before it: they may
            // stop the request, and it is then skipped, as if it had never been looked at.
            try {
                applier.gather(change);
            } catch (const Refusal &error) {
                applier.flush(outcome);
                if (outcome.stopped())
                    outcome.skipped();
                else
                    outcome.refused(error.message());
                continue;
            } catch (const SqlError &error) {
                applier.flush(outcome);
                if (outcome.stopped()) {
                    outcome.skipped();
                    continue;
                }
                if (error.kind() != SqlError::Kind::Constraint)
                    throw;
                outcome.refused(databaseMessage(error));
                continue;
            }
            if (applier.gathered() >= kGatheredSizes[0])
                applier.flush(outcome);
            continue;
        }
        applier.flush(outcome);
        if (outcome.stopped()) {
            outcome.skipped();
            continue;
        }
        QString refusal;
        if (savepoints)
            db.queueCommand(QStringLiteral("SAVEPOINT cotacao_change"));
        try {
            applier.apply(change);
            if (savepoints)
                db.queueCommand(QStringLiteral("RELEASE SAVEPOINT cotacao_change"));
        } catch (const Refusal &error) {
            refusal = error.message();
        } catch (const SqlError &error) {
            // Only rule violations are one change's fault; anything else fails the request.
            if (error.kind() != SqlError::Kind::Constraint)
                throw;
            refusal = databaseMessage(error);
        }
        if (refusal.isNull()) {
            outcome.applied();
            continue;
        }
        if (savepoints) {
            db.queueCommand(QStringLiteral("ROLLBACK TO SAVEPOINT cotacao_change"));
            db.queueCommand(QStringLiteral("RELEASE SAVEPOINT cotacao_change"));
        }
        outcome.refused(refusal);
    }
    applier.flush(outcome);
    return outcome.take();
}

// The reply leaves after the commit: one too large to send must not leave the apply committed.
void requireReplyFits(const data::ApplyResult &result, qint64 maxBytes)
{
    if (maxBytes < 0)
        return;
    qint64 bound = 64;
    for (const data::ChangeResult &change : result.results)
        bound += 32 + 3 * change.message.size();
    if (bound <= maxBytes)
        return;
    protocol::ApplyUpdatesReply reply;
    reply.id = quint64(std::numeric_limits<qint64>::max());
    reply.result = result;
    if (protocol::encodeCbor(reply).size() <= maxBytes)
        return;
    throw Refusal(QStringLiteral("A resposta desta gravação passaria do tamanho máximo de uma mensagem; nada foi "
                                 "gravado. Envie menos alterações de cada vez."));
}

} // namespace

data::ApplyResult applyRequest(SqlConnection &db, const ApplyRequest &request, WriterMemory *memory)
{
    KnownTags *tags = memory ? &memory->tags : nullptr;
    const QByteArray hexTag = request.tag.toHex();
    if (!request.tag.isEmpty())
        if (std::optional<data::ApplyResult> earlier = findTaggedResult(db, request.codFor, hexTag, tags)) {
            requireReplyFits(*earlier, request.maxReplyBytes);
            return *earlier;
        }
    data::ApplyResult result = applyChanges(db, request, memory);
    requireReplyFits(result, request.maxReplyBytes);
    if (!request.tag.isEmpty())
        rememberTaggedResult(db, request.codFor, hexTag, result, tags);
    return result;
}

} // namespace cotacao::server
