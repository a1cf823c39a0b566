/*
 * Wraps an SQLite connection, its prepared statements and its transactions in objects that release
 * them, and turns failures into JournalError. A statement is bound, stepped and read column by
 * column while step() returns true; it must be reset before it is bound again, which step() does
 * itself at the end or on an error. Statements and transactions refer to their database, which
 * must outlive them.
 */
#include "JournalSqlite.h"

#include <sqlite3.h>

namespace cotacao::app::journal {

namespace {

// Another program of the same user may hold the file for a write of its own.
constexpr int kBusyTimeoutMs = 10000;

QString reasonOf(int code, const char *sqliteText)
{
    // The low byte is the primary code: 1544, a read-only folder, gives 8, SQLITE_READONLY.
    switch (code & 0xFF) {
    case SQLITE_FULL:
        return QStringLiteral("o disco está cheio");
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return QStringLiteral("a pasta do diário não permite gravar");
    case SQLITE_CANTOPEN:
        return QStringLiteral("o arquivo do diário não pôde ser aberto");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return QStringLiteral("o arquivo do diário está danificado");
    default:
        return QString::fromUtf8(sqliteText);
    }
}

} // namespace

JournalDatabase::JournalDatabase(const QString &path)
{
    // NOMUTEX leaves out SQLite's own locking, so one thread at a time may use the connection.
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // Copied before the close, which frees the connection's message. SQLite may leave a handle
        // even on failure, and a throwing constructor runs no destructor.
        const QString reason = reasonOf(code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw JournalError(reason);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

JournalDatabase::~JournalDatabase()
{
    sqlite3_close(m_db);
}

void JournalDatabase::exec(const char *sql)
{
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(code);
}

qint64 JournalDatabase::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int JournalDatabase::changes() const
{
    return sqlite3_changes(m_db);
}

void JournalDatabase::fail(int code) const
{
    throw JournalError(reasonOf(code, sqlite3_errmsg(m_db)));
}

JournalStatement::JournalStatement(JournalDatabase &db, const char *sql)
    : m_db(db)
{
    const int code = sqlite3_prepare_v2(db.handle(), sql, -1, &m_statement, nullptr);
    if (code != SQLITE_OK)
        db.fail(code);
}

JournalStatement::~JournalStatement()
{
    sqlite3_finalize(m_statement);
}

// Positions count from 1, and values stay bound after a reset until replaced.
void JournalStatement::bind(int position, const QVariant &value)
{
    int code = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        code = sqlite3_bind_null(m_statement, position);
    } else if (value.typeId() == QMetaType::QString) {
        const QByteArray utf8 = value.toString().toUtf8();
        // TRANSIENT makes SQLite copy the bytes, as the local array is gone before the statement
        // runs.
        code = sqlite3_bind_text(m_statement, position, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        code = sqlite3_bind_blob(m_statement, position, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    } else {
        code = sqlite3_bind_int64(m_statement, position, value.toLongLong());
    }
    if (code != SQLITE_OK)
        m_db.fail(code);
}

bool JournalStatement::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    sqlite3_reset(m_statement);
    if (code != SQLITE_DONE)
        m_db.fail(code);
    return false;
}

void JournalStatement::run()
{
    while (step()) {
    }
}

void JournalStatement::reset()
{
    sqlite3_reset(m_statement);
}

qint64 JournalStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool JournalStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString JournalStatement::text(int column) const
{
    // The text is fetched before its length, so that the length counts its UTF-8 bytes. Both are
    // valid only until the next step or reset, hence the copy.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

QByteArray JournalStatement::blob(int column) const
{
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArray(bytes, sqlite3_column_bytes(m_statement, column));
}

JournalTransaction::JournalTransaction(JournalDatabase &db)
    : m_db(db)
{
    // Takes the write lock at once, so nothing another program writes can come between a read and
    // the write based on it.
    m_db.exec("BEGIN IMMEDIATE");
}

JournalTransaction::~JournalTransaction()
{
    // Not through exec(), which could throw while another exception is under way.
    if (!m_done)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void JournalTransaction::commit()
{
    m_db.exec("COMMIT");
    // Set after COMMIT succeeded; a failed one is still rolled back.
    m_done = true;
}

} // namespace cotacao::app::journal
