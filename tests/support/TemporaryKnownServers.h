#pragma once

#include <QString>

namespace cotacao::testsupport {

// Keeps the program's pinned server keys in a temporary folder of this test process, from the
// first call on, so that no test reads or writes the pins of the user running it. Returns the
// file's path.
QString useTemporaryKnownServers();

} // namespace cotacao::testsupport
