/*
 * Gives SqlConnection its default typed and raw calls by passing them through the QVariant-based
 * query() and execute(), so an engine need override them only to avoid that conversion.
 */
#include "Sql.h"

#include "RawRows.h"

#include <limits>

namespace cotacao::server {

SqlError::SqlError(Kind kind, QString message, QByteArray state)
    : Error(std::move(message))
    , m_kind(kind)
    , m_state(std::move(state))
{
}

namespace {

QVariantList variantsOf(std::span<const SqlValue> params)
{
    QVariantList values;
    values.reserve(qsizetype(params.size()));
    for (const SqlValue &value : params) {
        switch (value.type) {
        case SqlValue::Type::Null:
            values.append(QVariant());
            break;
        case SqlValue::Type::Integer:
            // Integers that fit 32 bits become int and the rest stay qint64: 2147483647 is an int,
            // 2147483648 is not.
            if (value.integer >= std::numeric_limits<int>::min() && value.integer <= std::numeric_limits<int>::max())
                values.append(QVariant(int(value.integer)));
            else
                values.append(QVariant(value.integer));
            break;
        case SqlValue::Type::Double:
            values.append(QVariant(value.number));
            break;
        case SqlValue::Type::Text:
            // The text is decoded into a QString of its own, so the list does not depend on the
            // caller's bytes.
            values.append(QVariant(QString::fromUtf8(value.text, value.size)));
            break;
        }
    }
    return values;
}

} // namespace

qint64 SqlConnection::executeValues(const QString &sql, std::span<const SqlValue> params)
{
    return execute(sql, variantsOf(params));
}

bool SqlConnection::hasRows(const QString &sql, std::span<const SqlValue> params)
{
    // Fetches the whole result just to see whether it is empty.
    return !query(sql, variantsOf(params)).rows.isEmpty();
}

RawRows SqlConnection::queryRaw(const QString &sql, const QVariantList &params)
{
    return rawFromRows(query(sql, params));
}

} // namespace cotacao::server
