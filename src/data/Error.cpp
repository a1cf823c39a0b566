/*
 * Holds the exception type and one process-wide display callback, which does nothing until a
 * callable is installed.
 */
#include "Error.h"

#include <utility>

namespace cotacao {

namespace {
ErrorDisplay &errorDisplay()
{
    static ErrorDisplay display;
    return display;
}
} // namespace

Error::Error(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

const char *Error::what() const noexcept
{
    // The pointer refers to a member, so it is valid only while this Error lives.
    return m_utf8.constData();
}

void setDefaultErrorDisplay(ErrorDisplay display)
{
    errorDisplay() = std::move(display);
}

void showDefaultError(const QString &message)
{
    if (errorDisplay())
        errorDisplay()(message);
}

} // namespace cotacao
