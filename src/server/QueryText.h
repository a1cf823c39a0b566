#pragma once

#include "Sql.h"

#include <QList>
#include <QString>

namespace cotacao::server {

// A lexical token of an SQL text: enough to find statement boundaries and names outside string
// literals, quoted identifiers and comments.
struct SqlToken
{
    enum class Kind { Word, QuotedName, String, Number, Symbol, Other };
    Kind kind = Kind::Other;
    QString text;        // Word: folded to lower case; QuotedName: the name as written
    qsizetype start = 0; // where it begins in the text
};

// Splits a text by the lexical rules of the engine. Throws Refusal for forms it does not accept
// (PostgreSQL Unicode-escaped names and strings).
QList<SqlToken> tokenizeSql(const QString &sql, Engine engine);

// The checks dspConsultas makes on a text before the engine sees it: one statement, which
// begins with SELECT or WITH, and (PostgreSQL) no call of a function that changes settings,
// takes locks or runs SQL given as text, no writing word (INSERT, UPDATE, DELETE, MERGE, INTO)
// and balanced parentheses, since the server runs the text as a subquery. Throws Refusal.
void checkConsultaText(const QString &sql, Engine engine);

// The text without the semicolons (and the comments after them) that may end it.
QString withoutTrailingSemicolons(const QString &sql, Engine engine);

} // namespace cotacao::server
