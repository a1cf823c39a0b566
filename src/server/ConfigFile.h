#pragma once

#include <QStringList>

namespace cotacao::server {

// --config FILE: the server's options written one "name = value" a line, named as the long
// options without "--"; "#" starts a comment, blank lines are skipped, a switch takes true or
// false. Returns the command line with --config replaced by the file's options, put first so
// that the command line wins. Throws Error naming the line of a malformed line or of an option
// the server does not know or cannot use.
QStringList argumentsWithConfigFile(const QStringList &arguments);

} // namespace cotacao::server
