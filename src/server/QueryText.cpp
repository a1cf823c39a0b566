/*
 * Splits an SQL text into tokens and decides from them whether a consulta is accepted. The lexer
 * moves m_pos through the text: each read or skip method starts at m_pos and leaves it after what
 * it consumed, and spaces and comments give no token. checkConsultaText looks only at the token
 * list, so a word inside a literal or comment is not taken for a command.
 * withoutTrailingSemicolons uses the recorded token starts to cut the original text.
 */
#include "QueryText.h"

#include "Refusal.h"

namespace cotacao::server {

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordPart(QChar c)
{
    // The dollar sign counts inside a word, so in a$b$ it belongs to the name and does not open a
    // dollar-quoted string.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

class Lexer
{
public:
    Lexer(const QString &sql, Engine engine)
        : m_sql(sql)
        , m_engine(engine)
    {
    }

    QList<SqlToken> run()
    {
        while (m_pos < m_sql.size()) {
            const QChar c = m_sql.at(m_pos);
            const qsizetype start = m_pos;
            const qsizetype count = m_tokens.size();
            readToken(c);
            // A call of readToken adds at most one token, so a grown list means that the last one
            // began at start. For E'x' that is the position of the E, taken before the prefix was
            // read.
            if (m_tokens.size() > count)
                m_tokens.last().start = start;
        }
        return m_tokens;
    }

private:
    void readToken(QChar c)
    {
        if (c.isSpace()) {
            ++m_pos;
        } else if (startsWith("--")) {
            skipLineComment();
        } else if (startsWith("/*")) {
            skipBlockComment();
        } else if (c == QLatin1Char('\'')) {
            readQuoted(QLatin1Char('\''), SqlToken::Kind::String, false);
        } else if (c == QLatin1Char('"')) {
            readQuoted(QLatin1Char('"'), SqlToken::Kind::QuotedName, false);
        } else if (m_engine == Engine::Sqlite && (c == QLatin1Char('`') || c == QLatin1Char('['))) {
            // Only SQLite quotes names this way. On PostgreSQL a bracket is an array subscript and
            // has to stay a symbol, so that the names inside it are still seen.
            readQuoted(c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('`'), SqlToken::Kind::QuotedName, false);
        } else if (m_engine == Engine::Postgres && c == QLatin1Char('$') && readDollarQuoted()) {
            return;
        } else if (isWordStart(c)) {
            readWord();
        } else if (c.isDigit()) {
            readNumber();
        } else {
            m_tokens.append({SqlToken::Kind::Symbol, QString(c)});
            ++m_pos;
        }
    }

    bool startsWith(const char *text) const { return QStringView(m_sql).mid(m_pos).startsWith(QLatin1String(text)); }

    void skipLineComment()
    {
        while (m_pos < m_sql.size() && m_sql.at(m_pos) != QLatin1Char('\n'))
            ++m_pos;
    }

    void skipBlockComment()
    {
        // PostgreSQL nests block comments; SQLite does not.
        int depth = 0;
        while (m_pos < m_sql.size()) {
            if (startsWith("/*") && (depth == 0 || m_engine == Engine::Postgres)) {
                ++depth;
                m_pos += 2;
            } else if (startsWith("*/")) {
                m_pos += 2;
                if (--depth == 0)
                    return;
            } else {
                ++m_pos;
            }
        }
    }

    // Reads from the opening quote to its closing one, or to the end of the text when it is
    // missing. backslashEscapes is set for E'' strings alone, where \' must not end the literal.
    // The character after a backslash is kept as it stands, so \n is stored as n: the token's
    // bounds are right, but its text is not the decoded value.
    void readQuoted(QChar close, SqlToken::Kind kind, bool backslashEscapes)
    {
        QString value;
        ++m_pos;
        while (m_pos < m_sql.size()) {
            const QChar c = m_sql.at(m_pos);
            if (backslashEscapes && c == QLatin1Char('\\') && m_pos + 1 < m_sql.size()) {
                value += m_sql.at(m_pos + 1);
                m_pos += 2;
                continue;
            }
            ++m_pos;
            if (c == close) {
                // A doubled quote stands for one: 'it''s' gives it's. A closing bracket has no
                // such form and ends the name at once.
                if (close != QLatin1Char(']') && m_pos < m_sql.size() && m_sql.at(m_pos) == close) {
                    value += c;
                    ++m_pos;
                    continue;
                }
                break;
            }
            value += c;
        }
        m_tokens.append({kind, value});
    }

    bool readDollarQuoted()
    {
        // $tag$ ... $tag$, the tag being empty or a name.
        qsizetype end = m_pos + 1;
        while (end < m_sql.size() && m_sql.at(end) != QLatin1Char('$')) {
            if (!isWordPart(m_sql.at(end)) || m_sql.at(end) == QLatin1Char('$'))
                return false;
            ++end;
        }
        // A tag can't begin with a digit, so the parameter $1 is not taken for a quote. On false
        // m_pos has not moved, and the caller then reads the $ as a symbol and the 1 as a number.
        if (end >= m_sql.size() || (end > m_pos + 1 && m_sql.at(m_pos + 1).isDigit()))
            return false;
        const QString tag = m_sql.mid(m_pos, end - m_pos + 1);
        // The closing tag must match exactly, case included. In $a$x$a$ the tag ends at 2 and
        // recurs at 4, so the token is x and reading goes on at 7. Without a closing tag the rest
        // of the text is the string.
        const qsizetype close = m_sql.indexOf(tag, end + 1);
        const qsizetype stop = close < 0 ? m_sql.size() : close + tag.size();
        m_tokens.append({SqlToken::Kind::String, m_sql.mid(end + 1, (close < 0 ? m_sql.size() : close) - end - 1)});
        m_pos = stop;
        return true;
    }

    void readWord()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_sql.size() && isWordPart(m_sql.at(m_pos)))
            ++m_pos;
        const QString word = m_sql.mid(start, m_pos - start);
        if (m_engine == Engine::Postgres && m_pos < m_sql.size()) {
            const QChar next = m_sql.at(m_pos);
            const QString lower = word.toLower();
            // The tokens hold names undecoded, so one written with Unicode escapes would not match
            // the lists of refused names. The & must touch the u: u&1 on a column u is refused
            // too, while u & 1 passes.
            if (lower == QLatin1String("u") && next == QLatin1Char('&'))
                throw Refusal(QStringLiteral("Comando recusado: nomes e textos com escapes Unicode "
                                             "(U&) não são aceitos em consultas."));
            // A prefix counts only when the quote follows directly; in e 'x' the e is a word of
            // its own.
            if ((lower == QLatin1String("e") || lower == QLatin1String("x") || lower == QLatin1String("b")
                 || lower == QLatin1String("n"))
                && next == QLatin1Char('\'')) {
                readQuoted(QLatin1Char('\''), SqlToken::Kind::String, lower == QLatin1String("e"));
                return;
            }
        }
        m_tokens.append({SqlToken::Kind::Word, word.toLower()});
    }

    void readNumber()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_sql.size() && (m_sql.at(m_pos).isLetterOrNumber() || m_sql.at(m_pos) == QLatin1Char('.')))
            ++m_pos;
        m_tokens.append({SqlToken::Kind::Number, m_sql.mid(start, m_pos - start)});
    }

    // Held by reference, so the text must outlive the lexer; tokenizeSql builds and runs it within
    // one expression.
    const QString &m_sql;
    Engine m_engine;
    qsizetype m_pos = 0;
    QList<SqlToken> m_tokens;
};

// Functions a query may not call on PostgreSQL: they change settings (and with them the role),
// take locks that outlive the query, or run SQL handed over as text, beyond these checks.
bool isForbiddenFunction(const QString &name)
{
    static const char *const exact[] = {
        "set_config",
        "query_to_xml",
        "query_to_xmlschema",
        "query_to_xml_and_xmlschema",
        "cursor_to_xml",
        "cursor_to_xmlschema",
        "ts_stat",
        "lo_import",
        "lo_export",
    };
    for (const char *forbidden : exact)
        if (name == QLatin1String(forbidden))
            return true;
    // The prefixes cover whole families, such as pg_advisory_xact_lock and dblink_exec. The name
    // must already be in lower case.
    return name.startsWith(QLatin1String("pg_advisory")) || name.startsWith(QLatin1String("pg_try_advisory"))
        || name.startsWith(QLatin1String("dblink"));
}

// Beginning with SELECT or WITH does not rule out writing in PostgreSQL: a WITH may hold a DELETE,
// and SELECT INTO creates a table. A quoted name such as "update" is not a Word and passes; an
// unquoted column of that name is refused.
bool isWritingWord(const SqlToken &token)
{
    static const char *const words[] = {"insert", "update", "delete", "merge", "into"};
    if (token.kind != SqlToken::Kind::Word)
        return false;
    for (const char *word : words)
        if (token.text == QLatin1String(word))
            return true;
    return false;
}

// A text run as a subquery may not close it early.
void requireBalancedParentheses(const QList<SqlToken> &tokens)
{
    int depth = 0;
    for (const SqlToken &token : tokens) {
        if (token.kind != SqlToken::Kind::Symbol)
            continue;
        // Stops at the first parenthesis that closes too much and leaves depth at -1. So "select
        // 1) union (select 2" is refused although it has as many opening as closing ones.
        if (token.text == QLatin1String("("))
            ++depth;
        else if (token.text == QLatin1String(")") && --depth < 0)
            break;
    }
    if (depth != 0)
        throw Refusal(QStringLiteral("Comando recusado: os parênteses da consulta não se fecham."));
}

// Quoted names are lowered too, so a refused function name is caught in whatever case it is
// quoted.
QString folded(const SqlToken &token)
{
    return token.kind == SqlToken::Kind::QuotedName ? token.text.toLower() : token.text;
}

} // namespace

QList<SqlToken> tokenizeSql(const QString &sql, Engine engine)
{
    return Lexer(sql, engine).run();
}

void checkConsultaText(const QString &sql, Engine engine)
{
    const QList<SqlToken> tokens = tokenizeSql(sql, engine);
    qsizetype first = 0;
    // Leading parentheses are skipped to accept (select 1) union (select 2). A text of nothing but
    // spaces, comments or opening parentheses has no head token and counts as empty.
    while (first < tokens.size() && tokens.at(first).kind == SqlToken::Kind::Symbol
           && tokens.at(first).text == QLatin1String("("))
        ++first;
    if (first >= tokens.size())
        throw Refusal(QStringLiteral("Comando recusado: a consulta está vazia."));
    const SqlToken &head = tokens.at(first);
    if (head.kind != SqlToken::Kind::Word || (head.text != QLatin1String("select") && head.text != QLatin1String("with")))
        throw Refusal(QStringLiteral("Comando recusado: só é permitida uma consulta SELECT, que apenas lê dados."));

    // Finds the last token that is not a semicolon. In "select 1;;" that is 1, at index 1, and
    // both semicolons come after it; in "select 1; select 2" it is index 4 and the semicolon at
    // index 2 is refused.
    qsizetype last = tokens.size() - 1;
    while (last >= 0 && tokens.at(last).kind == SqlToken::Kind::Symbol && tokens.at(last).text == QLatin1String(";"))
        --last;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const SqlToken &token = tokens.at(i);
        if (token.kind == SqlToken::Kind::Symbol && token.text == QLatin1String(";") && i < last)
            throw Refusal(QStringLiteral("Comando recusado: envie uma única consulta SELECT por vez."));
        // Names are looked up wherever they stand, so pg_catalog.set_config is refused by its last
        // part, and so is a column that merely bears such a name.
        if (engine == Engine::Postgres && (token.kind == SqlToken::Kind::Word || token.kind == SqlToken::Kind::QuotedName)
            && isForbiddenFunction(folded(token)))
            throw Refusal(QStringLiteral("Comando recusado: a função %1 não é permitida em consultas.").arg(token.text));
        if (engine == Engine::Postgres && isWritingWord(token))
            throw Refusal(QStringLiteral("Comando recusado: só é permitida uma consulta SELECT, que apenas lê dados."));
    }
    if (engine == Engine::Postgres)
        requireBalancedParentheses(tokens);
}

QString withoutTrailingSemicolons(const QString &sql, Engine engine)
{
    const QList<SqlToken> tokens = tokenizeSql(sql, engine);
    qsizetype last = tokens.size();
    while (last > 0 && tokens.at(last - 1).kind == SqlToken::Kind::Symbol && tokens.at(last - 1).text == QLatin1String(";"))
        --last;
    // last is now the index of the first semicolon in the closing run. "select 1 ; -- x" is cut at
    // position 9, which drops the comment as well; a text without a final semicolon comes back
    // unchanged, its trailing comment included.
    return last < tokens.size() ? sql.left(tokens.at(last).start) : sql;
}

} // namespace cotacao::server
