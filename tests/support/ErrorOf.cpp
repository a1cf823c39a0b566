/*
 * Runs an action and turns a thrown Error into text; exceptions of other types reach the caller.
 */
#include "ErrorOf.h"

#include "data/Error.h"

namespace cotacao::testsupport {

QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.message().isEmpty() ? QStringLiteral("(empty message)") : error.message();
    }
    return {};
}

} // namespace cotacao::testsupport
