/*
 * Builds the protocol's exceptions and sorts error codes into those that end the connection and
 * those that leave it open.
 */
#include "ErrorCodes.h"

#include <utility>

namespace cotacao::protocol {

RemoteError::RemoteError(QString code, QString message)
    : Error(std::move(message))
    , m_code(std::move(code))
{
}

LoginRefused::LoginRefused()
    : RemoteError(QString::fromLatin1(ErrorCode::Login), QString::fromUtf16(kLoginRefusedMessage))
{
}

bool closesConnection(const QString &code)
{
    // Codes missing from this list, such as provider, refused or sql, give false, and so does an
    // unknown or empty code.
    static const char *const closing[] = {
        ErrorCode::Identity,      ErrorCode::Version,    ErrorCode::Login,     ErrorCode::Auth,    ErrorCode::BadFrame,
        ErrorCode::FrameTooLarge, ErrorCode::BadRequest, ErrorCode::UnknownOp, ErrorCode::Timeout,
    };
    for (const char *c : closing) {
        if (code == QLatin1String(c))
            return true;
    }
    return false;
}

} // namespace cotacao::protocol
