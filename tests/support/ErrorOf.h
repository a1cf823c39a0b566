#pragma once

#include <QString>

#include <functional>

namespace cotacao::testsupport {

// The message of the cotacao::Error the action throws; empty when it throws none, and
// "(empty message)" for an error that says nothing, so that it never passes for success.
QString errorOf(const std::function<void()> &action);

} // namespace cotacao::testsupport
