#include "Sql.h"

#include "RawRows.h"

namespace cotacao::server {

SqlError::SqlError(Kind kind, QString message, QByteArray state)
    : Error(std::move(message))
    , m_kind(kind)
    , m_state(std::move(state))
{
}

RawRows SqlConnection::queryRaw(const QString &sql, const QVariantList &params)
{
    return rawFromRows(query(sql, params));
}

} // namespace cotacao::server
