#pragma once

#include <QString>

namespace cotacao::sheet {

// How the readers of a zip container's XML parts refuse a part: the message the user sees,
// naming the part, and the nesting they allow.
inline constexpr int MaxXmlDepth = 64;

[[noreturn]] void throwXmlFault(const QString &part, const QString &detail);

QString xmlEndsEarly();
QString xmlDocumentTypeRefused();
QString xmlTooDeep();
QString xmlInvalid(const QString &reason, qint64 line);

} // namespace cotacao::sheet
