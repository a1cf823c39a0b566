/*
 * Turns a filter text into a flat list of field = integer terms in one left-to-right pass.
 * parseFilter pulls tokens one at a time from a Tokenizer, resolves each name through the caller's
 * lookup and throws an Error at the first token that does not fit. Tokens are views into the
 * filter text, not copies, so they last only as long as that text.
 */
#include "FilterExpression.h"

#include "data/Error.h"

namespace cotacao::data::detail {

namespace {

struct Token
{
    enum class Kind { End, Name, Number, Equals, Other };
    Kind kind = Kind::End;
    QStringView text;
};

bool startsName(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool continuesName(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// ASCII digits only, whereas names also take other Unicode letters and digits.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

class Tokenizer
{
public:
    explicit Tokenizer(QStringView text)
        : m_text(text)
    {
    }

    // Skips spaces, then takes the longest name or number it can, or else a single character. At
    // the end of the text it keeps returning End, however often it is called.
    Token next()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
        if (m_pos >= m_text.size())
            return {};
        const qsizetype start = m_pos;
        const QChar c = m_text[m_pos];
        Token token;
        if (startsName(c)) {
            while (m_pos < m_text.size() && continuesName(m_text[m_pos]))
                ++m_pos;
            token.kind = Token::Kind::Name;
        } else if (isDigit(c) || (c == QLatin1Char('-') && m_pos + 1 < m_text.size() && isDigit(m_text[m_pos + 1]))) {
            // A number ends at the first character that cannot belong to it: "5And" is 5, And.
            ++m_pos;
            // The step above took a digit or a minus sign. A minus counts only with a digit right
            // behind it, so "-5" is one Number but "- 5" is Other, then Number.
            while (m_pos < m_text.size() && isDigit(m_text[m_pos]))
                ++m_pos;
            token.kind = Token::Kind::Number;
        } else if (c == QLatin1Char('=')) {
            ++m_pos;
            token.kind = Token::Kind::Equals;
        } else {
            ++m_pos;
            token.kind = Token::Kind::Other;
        }
        token.text = m_text.mid(start, m_pos - start);
        return token;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

QString describe(const Token &token)
{
    if (token.kind == Token::Kind::End)
        return QStringLiteral("nothing");
    return QLatin1Char('\'') + token.text.toString() + QLatin1Char('\'');
}

Error expected(const QString &what, const Token &found)
{
    return Error(QStringLiteral("%1 expected but %2 found").arg(what, describe(found)));
}

bool isKeyword(const Token &token, const char *keyword)
{
    return token.kind == Token::Kind::Name && token.text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

} // namespace

FilterExpression parseFilter(const QString &text, const FieldLookup &lookup)
{
    FilterExpression expression;
    Tokenizer tokens(text);
    Token token = tokens.next();
    if (token.kind == Token::Kind::End)
        return expression;
    for (;;) {
        // And is refused as a field name, in any case. A trailing And also fails here: "A = 1 And"
        // leaves End as the next token.
        if (token.kind != Token::Kind::Name || isKeyword(token, "and"))
            throw expected(QStringLiteral("Expression"), token);
        FilterTerm term;
        term.field = lookup(token.text);
        if (term.field < 0)
            throw Error(QStringLiteral("Field '%1' not found").arg(token.text));
        token = tokens.next();
        if (token.kind != Token::Kind::Equals)
            throw expected(QStringLiteral("'='"), token);
        token = tokens.next();
        if (token.kind != Token::Kind::Number)
            throw expected(QStringLiteral("Expression"), token);
        bool ok = false;
        // The tokenizer sets no limit on digits, so a literal beyond 64 bits is caught here, such
        // as 9223372036854775808.
        term.value = token.text.toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("Number out of range in filter: %1").arg(token.text));
        expression.terms.append(term);
        token = tokens.next();
        if (token.kind == Token::Kind::End)
            return expression;
        if (!isKeyword(token, "and"))
            throw expected(QStringLiteral("And"), token);
        token = tokens.next();
    }
}

} // namespace cotacao::data::detail
