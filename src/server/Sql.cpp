#include "Sql.h"

namespace cotacao::server {

SqlError::SqlError(Kind kind, QString message, QByteArray state)
    : Error(std::move(message))
    , m_kind(kind)
    , m_state(std::move(state))
{
}

} // namespace cotacao::server
