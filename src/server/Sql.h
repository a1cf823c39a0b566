#pragma once

#include "data/Error.h"
#include "data/Field.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <span>
#include <type_traits>

namespace cotacao::server {

enum class Engine { Sqlite, Postgres };

// A database failure. The kind lets callers tell a broken rule (a duplicate key) from the rest.
class SqlError final : public Error
{
public:
    enum class Kind { Constraint, Interrupted, Busy, TooLarge, Other };
    SqlError(Kind kind, QString message, QByteArray state = {});
    Kind kind() const noexcept { return m_kind; }
    const QByteArray &state() const noexcept { return m_state; } // PostgreSQL's SQLSTATE

private:
    Kind m_kind;
    QByteArray m_state;
};

// The type a result column declares, when the engine knows it.
struct ColumnType
{
    std::optional<data::FieldType> type;
    int size = 0; // text: declared length, 0 when unknown
};

// Rows as the engine delivers them: null, qint64, double or QString values.
struct SqlRows
{
    QStringList columns;
    QList<ColumnType> types;
    QList<QVariantList> rows;
};

// A value bound by its type, for statements run once per change: a text points at UTF-8 bytes
// that outlive the call.
struct SqlValue
{
    enum class Type : quint8 { Null, Integer, Double, Text };
    Type type = Type::Null;
    qint64 integer = 0;
    double number = 0;
    const char *text = nullptr;
    qsizetype size = 0;
};

struct RawRows;

// One connection, used by one thread at a time. Statements use $1, $2, ... for their bound
// values on both engines; values are null, integers, doubles or text.
class SqlConnection
{
public:
    virtual ~SqlConnection() = default;
    virtual Engine engine() const = 0;
    virtual SqlRows query(const QString &sql, const QVariantList &params = {}) = 0;
    // The same rows without a QVariant per value, for a reply written straight from them. By
    // default made from query().
    virtual RawRows queryRaw(const QString &sql, const QVariantList &params = {});
    virtual qint64 execute(const QString &sql, const QVariantList &params = {}) = 0; // rows changed
    virtual void executeScript(const QString &sql) = 0;                              // several statements, nothing bound
    virtual void command(const QString &sql) = 0; // one statement, nothing bound, no rows
    // A command that may wait for the next statement: PostgreSQL sends the two in one round
    // trip, a failure of the command then reported by that statement. By default run at once.
    virtual void queueCommand(const QString &sql) { command(sql); }
    // As execute() and query() with values bound by type; by default through QVariants.
    virtual qint64 executeValues(const QString &sql, std::span<const SqlValue> params);
    virtual bool hasRows(const QString &sql, std::span<const SqlValue> params);
};

// Runs fn inside a transaction: committed when fn returns, rolled back when it throws. The
// begin travels with fn's first statement.
template<typename Fn>
auto inTransaction(SqlConnection &connection, const QString &begin, Fn &&fn)
{
    connection.queueCommand(begin);
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            connection.command(QStringLiteral("COMMIT"));
        } else {
            auto result = fn();
            connection.command(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (...) {
        try {
            connection.command(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

} // namespace cotacao::server
