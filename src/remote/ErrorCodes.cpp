/*
 * Builds the remote errors: a code that callers can branch on, beside the message given to Error.
 */
#include "ErrorCodes.h"

#include <utility>

namespace cotacao::remote {

RemoteError::RemoteError(QString code, QString message)
    : Error(std::move(message))
    , m_code(std::move(code))
{
}

LoginRefused::LoginRefused(QString message)
    : RemoteError(QString::fromLatin1(ErrorCode::Login), std::move(message))
{
}

} // namespace cotacao::remote
