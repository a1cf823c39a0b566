/*
 * Runs SQL on one sqlite3 handle and keeps its prepared statements, keyed by their exact text,
 * until the connection is destroyed. A run takes its statement from prepared(), fills it with one
 * of the bind() overloads and steps it: stepRows() feeds rowsOf() or rawOf() where rows are
 * wanted, and plain loops serve where they are not. Each run ends with the statement reset, so an
 * idle cached statement holds no read open. Scripts bypass the cache. Failures surface as
 * SqlError, with a kind taken from SQLite's result code.
 */
#include "SqliteConnection.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace cotacao::server {

namespace {

// How long SQLite keeps retrying a locked database before a call gives up with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 10000;

SqlError::Kind kindOf(int code)
{
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, or
    // 0x813, and 0x13 is SQLITE_CONSTRAINT.
    switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
        return SqlError::Kind::Constraint;
    case SQLITE_INTERRUPT:
        return SqlError::Kind::Interrupted;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return SqlError::Kind::Busy;
    default:
        return SqlError::Kind::Other;
    }
}

// Maps a declared column type by the words it contains, where the first match wins: BIGINT is
// Integer, DECIMAL(10,2) is Float, and DATE matches nothing and yields no type. The size is set
// for text alone.
std::optional<data::FieldType> typeFromDeclaration(const QString &declared, int *size)
{
    const QString upper = declared.toUpper();
    *size = 0;
    if (upper.isEmpty())
        return std::nullopt;
    // The affinity rules of SQLite, in their order.
    if (upper.contains(QLatin1String("INT")))
        return data::FieldType::Integer;
    if (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("CLOB"))
        || upper.contains(QLatin1String("TEXT"))) {
        // For VARCHAR(40) the brackets are at 7 and 10, so the two characters from 8 on give 40.
        // Without brackets, or with something other than a plain number between them, the size
        // stays 0.
        const qsizetype open = upper.indexOf(QLatin1Char('('));
        const qsizetype close = upper.indexOf(QLatin1Char(')'), open);
        if (open >= 0 && close > open)
            *size = upper.mid(open + 1, close - open - 1).trimmed().toInt();
        return data::FieldType::Text;
    }
    if (upper.contains(QLatin1String("REAL")) || upper.contains(QLatin1String("FLOA"))
        || upper.contains(QLatin1String("DOUB")) || upper.contains(QLatin1String("NUMERIC"))
        || upper.contains(QLatin1String("DECIMAL")))
        return data::FieldType::Float;
    return std::nullopt;
}

// SQLite's own text is English; a full disk is the one failure the operator must act on.
QString failureText(int code, const char *sqliteText)
{
    if ((code & 0xFF) == SQLITE_FULL)
        return QStringLiteral("o disco do servidor está cheio; nada foi gravado. Libere espaço e tente de novo.");
    return QString::fromUtf8(sqliteText);
}

} // namespace

SqliteConnection::SqliteConnection(const QString &path, Mode mode)
{
    // SQLite then takes no lock of its own around calls on this connection, which relies on the
    // rule that one thread at a time uses it.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, since the destructor does not run when a constructor throws. Without a handle only
        // the code's general text is left.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqlError(kindOf(rc), QStringLiteral("Não foi possível abrir o banco de dados %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

SqliteConnection::~SqliteConnection()
{
    // Statements go before the connection: sqlite3_close_v2() would otherwise keep the database
    // open until the last one is finalized.
    for (const Prepared &prepared : std::as_const(m_statements))
        sqlite3_finalize(prepared.statement);
    sqlite3_close_v2(m_db);
}

// Throws with the connection's latest message, so it has to be called before another statement
// runs on m_db. For a full disk the fixed text replaces both the message and the prefix.
void SqliteConnection::fail(int code, const QString &what) const
{
    if ((code & 0xFF) == SQLITE_FULL)
        throw SqlError(kindOf(code), failureText(code, nullptr));
    throw SqlError(kindOf(code), QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

// Returns a reference into the hash, which a later insert may move: use it before prepared() is
// called with other SQL. A statement that fails to prepare is not cached.
SqliteConnection::Prepared &SqliteConnection::prepared(const QString &sql)
{
    const auto cached = m_statements.find(sql);
    if (cached != m_statements.end())
        return *cached;
    Prepared prepared;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                                      &prepared.statement, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Erro ao preparar comando"));
    // Looking a parameter up by its name costs more than the rest of a small statement's run.
    prepared.positional = true;
    const int count = sqlite3_bind_parameter_count(prepared.statement);
    // SQLite numbers named parameters in order of first appearance. "a = $1 AND b = $2" is
    // positional, and a repeated $1 keeps its index, but "a = $2 AND b = $1" puts $2 at index 1
    // and needs the look-up by name.
    for (int i = 1; i <= count && prepared.positional; ++i) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "$%d", i);
        const char *name = sqlite3_bind_parameter_name(prepared.statement, i);
        prepared.positional = name && std::strcmp(name, expected) == 0;
    }
    return *m_statements.insert(sql, prepared);
}

int SqliteConnection::parameterIndex(const Prepared &statement, int number)
{
    // Without this bound, a third value for a statement of two parameters would be a range error;
    // with 0, bind() skips it.
    if (statement.positional)
        return number <= sqlite3_bind_parameter_count(statement.statement) ? number : 0;
    char name[16];
    std::snprintf(name, sizeof name, "$%d", number);
    return sqlite3_bind_parameter_index(statement.statement, name);
}

void SqliteConnection::bind(const Prepared &prepared, const QVariantList &params)
{
    sqlite3_stmt *statement = prepared.statement;
    // SQLite refuses to bind to a statement in mid-run, hence the reset. Clearing makes a
    // parameter that gets no value this time NULL, where it would otherwise keep the value of the
    // previous run.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (int i = 0; i < params.size(); ++i) {
        const int index = parameterIndex(prepared, i + 1);
        if (index == 0)
            continue;
        const QVariant &value = params.at(i);
        int rc = SQLITE_OK;
        if (value.isNull()) {
            rc = sqlite3_bind_null(statement, index);
        } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            rc = sqlite3_bind_double(statement, index, value.toDouble());
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, since utf8 is gone at the end of
            // this branch.
            rc = sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else {
            // Whatever type is left, such as int, qint64 or bool, is bound as a 64-bit integer.
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
        }
        if (rc != SQLITE_OK)
            fail(rc, QStringLiteral("Erro ao associar valor"));
    }
}

// Binds text without copying it, so the statement points into the caller's memory. A run that
// starts here must end with the bindings cleared, which step() does and execute() does not.
void SqliteConnection::bind(const Prepared &prepared, std::span<const SqlValue> params)
{
    sqlite3_stmt *statement = prepared.statement;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = parameterIndex(prepared, int(i) + 1);
        if (index == 0)
            continue;
        const SqlValue &value = params[i];
        int rc = SQLITE_OK;
        switch (value.type) {
        case SqlValue::Type::Null:
            rc = sqlite3_bind_null(statement, index);
            break;
        case SqlValue::Type::Integer:
            rc = sqlite3_bind_int64(statement, index, value.integer);
            break;
        case SqlValue::Type::Double:
            rc = sqlite3_bind_double(statement, index, value.number);
            break;
        case SqlValue::Type::Text:
            // The bytes outlive the step; step() clears the binding before the caller goes on.
            rc = sqlite3_bind_text64(statement, index, value.text, sqlite3_uint64(value.size), SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
        if (rc != SQLITE_OK)
            fail(rc, QStringLiteral("Erro ao associar valor"));
    }
}

int SqliteConnection::step(sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    // After a row the statement stays open, so that its columns can be read or the next step
    // taken. On the end or an error it is released, and rc still holds the step's own result.
    if (rc != SQLITE_ROW) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    return rc;
}

namespace {

// The rows through the sink; past maxBytes (when not negative) SqlError TooLarge.
template<typename Row>
void stepRows(sqlite3_stmt *statement, int count, qint64 maxBytes, Row &&row)
{
    qint64 bytes = 0;
    // Taken from the statement because the static readers are given no connection.
    sqlite3 *db = sqlite3_db_handle(statement);
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            // The message is copied out before the reset, while it still belongs to this failure.
            const QString message = failureText(rc, sqlite3_errmsg(db));
            sqlite3_reset(statement);
            throw SqlError(kindOf(rc), QStringLiteral("Erro ao executar comando: %1").arg(message));
        }
        bytes += row(count);
        // Each value counts 9 bytes whatever its type, on top of the text bytes that row()
        // returns. A row of 3 values with 20 bytes of text counts 47, so under a limit of 100 two
        // rows pass at 94 and the third throws at 141.
        bytes += 9 * qint64(count);
        if (maxBytes >= 0 && bytes > maxBytes) {
            // Ends the read that stopping halfway would leave open, with its snapshot, on a cached
            // statement.
            sqlite3_reset(statement);
            throw SqlError(SqlError::Kind::TooLarge, QStringLiteral("O resultado passa de %1 bytes.").arg(maxBytes));
        }
    }
    sqlite3_reset(statement);
}

// The head must belong to this statement, as its number of columns decides how many values are
// read from each row.
SqlRows rowsOf(sqlite3_stmt *statement, const SqliteConnection::Head &head, qint64 maxBytes)
{
    SqlRows out;
    out.columns = head.columns;
    out.types = head.types;
    const auto row = [&](int count) {
        qint64 textBytes = 0;
        QVariantList values;
        values.reserve(count);
        for (int c = 0; c < count; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                values.append(QVariant(qint64(sqlite3_column_int64(statement, c))));
                break;
            case SQLITE_FLOAT:
                values.append(QVariant(sqlite3_column_double(statement, c)));
                break;
            case SQLITE_NULL:
                values.append(QVariant());
                break;
            default: {
                // Blobs come here too and are read as UTF-8. The text is asked for before its
                // size, because the first call may convert the value and the size must be that of
                // the converted bytes.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
                const int size = sqlite3_column_bytes(statement, c);
                // Counted in UTF-8 bytes, not QString characters, so rowsOf() and rawOf() reach
                // the limit at the same row.
                textBytes += size;
                values.append(QVariant(QString::fromUtf8(text, size)));
                break;
            }
            }
        }
        out.rows.append(std::move(values));
        return textBytes;
    };
    stepRows(statement, int(head.columns.size()), maxBytes, row);
    return out;
}

RawRows rawOf(sqlite3_stmt *statement, const SqliteConnection::Head &head, qint64 maxBytes)
{
    RawRows out;
    out.columns = head.columns;
    out.types = head.types;
    const auto row = [&](int count) {
        qint64 textBytes = 0;
        for (int c = 0; c < count; ++c) {
            // One look-up of the column, then its value's own accessors.
            sqlite3_value *value = sqlite3_column_value(statement, c);
            switch (sqlite3_value_type(value)) {
            case SQLITE_INTEGER:
                out.appendInteger(sqlite3_value_int64(value));
                break;
            case SQLITE_FLOAT:
                out.appendFloat(sqlite3_value_double(value));
                break;
            case SQLITE_NULL:
                out.appendNull();
                break;
            default: {
                const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
                // Asked for after the text, as in rowsOf(), to get the length of the converted
                // bytes.
                const int size = sqlite3_value_bytes(value);
                textBytes += size;
                out.appendText(text, size);
                break;
            }
            }
        }
        ++out.rowCount;
        return textBytes;
    };
    stepRows(statement, int(head.columns.size()), maxBytes, row);
    return out;
}

} // namespace

SqliteConnection::Head SqliteConnection::readHead(sqlite3_stmt *statement)
{
    Head head;
    head.reprepares = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    const int count = sqlite3_column_count(statement);
    for (int c = 0; c < count; ++c) {
        ColumnType type;
        // An expression such as COUNT(*) has no declared type: SQLite returns null, which becomes
        // an empty string and so no type.
        type.type = typeFromDeclaration(QString::fromUtf8(sqlite3_column_decltype(statement, c)), &type.size);
        head.columns.append(QString::fromUtf8(sqlite3_column_name(statement, c)));
        head.types.append(type);
    }
    return head;
}

// Reading the names and types costs a small query as much as its run; they change only when a
// schema change made SQLite prepare the statement again.
const SqliteConnection::Head &SqliteConnection::headOf(Prepared &statement)
{
    // A new Head starts at -1 and SQLite's counter at 0, so the first use always reads the
    // columns. The last argument 0 leaves the counter running; clearing it would hide the change
    // from this comparison.
    if (statement.head.reprepares != sqlite3_stmt_status(statement.statement, SQLITE_STMTSTATUS_REPREPARE, 0))
        statement.head = readHead(statement.statement);
    return statement.head;
}

SqlRows SqliteConnection::readRows(sqlite3_stmt *statement, qint64 maxBytes)
{
    // Reads the head afresh at each call, since a bare statement has no cache entry to keep it in.
    return rowsOf(statement, readHead(statement), maxBytes);
}

RawRows SqliteConnection::readRaw(sqlite3_stmt *statement, qint64 maxBytes)
{
    return rawOf(statement, readHead(statement), maxBytes);
}

SqlRows SqliteConnection::query(const QString &sql, const QVariantList &params)
{
    Prepared &statement = prepared(sql);
    bind(statement, params);
    // Runs without a size limit, so the whole result is held in memory.
    return rowsOf(statement.statement, headOf(statement), -1);
}

RawRows SqliteConnection::queryRaw(const QString &sql, const QVariantList &params)
{
    Prepared &statement = prepared(sql);
    bind(statement, params);
    return rawOf(statement.statement, headOf(statement), -1);
}

qint64 SqliteConnection::execute(const QString &sql, const QVariantList &params)
{
    const Prepared &found = prepared(sql);
    sqlite3_stmt *statement = found.statement;
    bind(found, params);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    // Comes before the check so that a failed statement is also left ready for its next run; the
    // reset keeps the error message that fail() reads.
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE)
        fail(rc, QStringLiteral("Erro ao executar comando"));
    return sqlite3_changes64(m_db);
}

qint64 SqliteConnection::executeValues(const QString &sql, std::span<const SqlValue> params)
{
    const Prepared &statement = prepared(sql);
    bind(statement, params);
    int rc;
    // Goes through step() rather than sqlite3_step(), so the pointers to the caller's text are
    // cleared before this returns or throws.
    while ((rc = step(statement.statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, QStringLiteral("Erro ao executar comando"));
    return sqlite3_changes64(m_db);
}

bool SqliteConnection::hasRows(const QString &sql, std::span<const SqlValue> params)
{
    const Prepared &statement = prepared(sql);
    bind(statement, params);
    const int rc = step(statement.statement);
    // One row settles the answer and the rest are never computed. As step() leaves a statement
    // open on a row, the reset and the clearing of the caller's text pointers are done here.
    if (rc == SQLITE_ROW) {
        sqlite3_reset(statement.statement);
        sqlite3_clear_bindings(statement.statement);
        return true;
    }
    if (rc != SQLITE_DONE)
        throw SqlError(kindOf(rc),
                       QStringLiteral("Erro ao executar comando: %1").arg(failureText(rc, sqlite3_errmsg(m_db))));
    return false;
}

void SqliteConnection::executeScript(const QString &sql)
{
    char *error = nullptr;
    // Runs the statements in turn and stops at the first failure. Those before it keep their
    // effect unless the script opened a transaction.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copies the text before sqlite3_free() releases it; SQLite allocates it for the caller
        // and may leave it null.
        const QString message = failureText(rc, error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqlError(kindOf(rc), QStringLiteral("Erro ao executar comando: %1").arg(message));
    }
}

} // namespace cotacao::server
