/*
 * Runs one SQL statement against a SQLite file through the C library and turns its result into Qt
 * values. sqliteRows opens a read-only connection, prepares the text, binds the parameters by
 * position and steps until the statement is done, reading each cell by its storage class. A
 * failing SQLite call ends in fail, which throws, and the two deleters release the statement and
 * the connection on the normal and the throwing path alike.
 */
#include "SqliteProbe.h"

#include "data/Error.h"

#include <sqlite3.h>

#include <memory>

namespace cotacao::testsupport {

namespace {

struct CloseDb
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    // The handle is null when SQLite could not allocate it, and then there is no message to ask
    // for. The text is copied before unwinding closes the connection.
    throw Error(what + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
}

void bind(sqlite3 *db, sqlite3_stmt *statement, int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(statement, index);
    } else if (value.typeId() == QMetaType::Double) {
        // Tested before the integers, because a double converts to qlonglong too and 10.5 would
        // lose its fraction.
        rc = sqlite3_bind_double(statement, index, value.toDouble());
    } else if (value.canConvert<qlonglong>() && value.typeId() != QMetaType::QString) {
        // A QString also converts to qlonglong; without the type check the text "00123" would be
        // bound as the number 123.
        rc = sqlite3_bind_int64(statement, index, value.toLongLong());
    } else {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone at the end of this block,
        // before the first step.
        rc = sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(db, QStringLiteral("bind"));
}

QVariant column(sqlite3_stmt *statement, int index)
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
    // Text and blobs both end here and are read as UTF-8.
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, index)),
                                          sqlite3_column_bytes(statement, index)));
    }
}

} // namespace

QList<QVariantList> sqliteRows(const QString &file, const QString &sql, const QVariantList &params)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the check, since a failed open can still leave a handle to close.
    const std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (opened != SQLITE_OK)
        fail(raw, QStringLiteral("open %1").arg(file));
    // The server may hold a lock on the file: wait up to 10 s for it instead of failing at once.
    sqlite3_busy_timeout(raw, 10000);

    sqlite3_stmt *rawStatement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(raw, text.constData(), int(text.size()), &rawStatement, nullptr) != SQLITE_OK)
        fail(raw, QStringLiteral("prepare"));
    // Declared after the connection, so it is finalized before the connection closes.
    const std::unique_ptr<sqlite3_stmt, Finalize> statement(rawStatement);
    // SQLite numbers parameters from 1: params[0] goes to ?1.
    for (int i = 0; i < params.size(); ++i)
        bind(raw, rawStatement, i + 1, params[i]);

    QList<QVariantList> rows;
    for (;;) {
        const int rc = sqlite3_step(rawStatement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(raw, QStringLiteral("step"));
        QVariantList row;
        const int columns = sqlite3_column_count(rawStatement);
        for (int c = 0; c < columns; ++c)
            row.append(column(rawStatement, c));
        rows.append(row);
    }
    return rows;
}

} // namespace cotacao::testsupport
