/*
 * Turns an Excel number format code into token lists and picks the list that applies to a number.
 * parseFormatCode cuts the code at semicolons but leaves quotes and backslashes in the pieces,
 * because tokenize reads them again to make literals. isDateSection and chooseSection then work on
 * tokens alone: the first tells a date section from a number section, the second returns the
 * section with the value to format and whether a minus sign is still owed. No state is kept
 * between calls.
 */
#include "FormatCode.h"

#include <cmath>

namespace cotacao::sheet::format {

namespace {

bool isDateLetter(QChar c)
{
    const QChar l = c.toLower();
    return l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's';
}

bool startsWithAt(const QString &s, qsizetype i, QStringView word)
{
    // mid stops at the end of the string, so a word cut short there compares unequal.
    return s.mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// A bracketed part: [Red], [$R$-416], [>=100], or elapsed time [h] [mm] [ss].
void bracket(const QString &content, Section &out)
{
    if (content.startsWith(u'$')) {
        // "$R$-416" gives "R$"; "$-416" has a locale but no symbol and adds no token.
        const QString symbol = content.mid(1).section(u'-', 0, 0);
        if (!symbol.isEmpty())
            out.append({TokenType::Literal, symbol});
        return;
    }
    const QString lower = content.toLower();
    // Without the test for empty, "[]" would pass as elapsed time, since a count of 0 equals a
    // size of 0.
    if (!lower.isEmpty()
        && (lower.count(u'h') == lower.size() || lower.count(u'm') == lower.size() || lower.count(u's') == lower.size())) {
        out.append({TokenType::Date, u'[' + lower.left(1) + u']'});
    }
    // Colours and conditions change nothing in the text.
}

Section tokenize(const QString &s)
{
    Section out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            const qsizetype end = s.indexOf(u'"', i + 1);
            // A quote left open takes the rest of the section as literal text.
            const qsizetype stop = end < 0 ? s.size() : end;
            out.append({TokenType::Literal, s.mid(i + 1, stop - i - 1)});
            i = stop;
        } else if (c == u'\\') {
            if (i + 1 < s.size())
                out.append({TokenType::Literal, QString(s[++i])});
        } else if (c == u'_') {
            ++i; // a space as wide as the next character
            out.append({TokenType::Literal, QStringLiteral(" ")});
        } else if (c == u'*') {
            ++i; // fill character: the cell width is unknown here
        } else if (c == u'[') {
            const qsizetype end = s.indexOf(u']', i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            bracket(s.mid(i + 1, stop - i - 1), out);
            i = stop;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            out.append({TokenType::Digit, QString(c)});
        } else if (c == u'.') {
            out.append({TokenType::Point, QString(c)});
        } else if (c == u',') {
            out.append({TokenType::Comma, QString(c)});
        } else if (c == u'%') {
            out.append({TokenType::Percent, QString(c)});
        } else if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            out.append({TokenType::Exponent, QString(s[i + 1])});
            ++i;
        } else if (c == u'/') {
            out.append({TokenType::Slash, QString(c)});
        } else if (c == u'@') {
            out.append({TokenType::At, QString(c)});
        } else if (startsWithAt(s, i, u"General")) {
            out.append({TokenType::General, QString()});
            // The loop's own ++i takes the seventh letter; the jumps after AM/PM and A/P are one
            // short for the same reason.
            i += 6;
        } else if (startsWithAt(s, i, u"AM/PM")) {
            out.append({TokenType::Date,
                        s.mid(i, 5) == QLatin1String("am/pm") ? QStringLiteral("am/pm") : QStringLiteral("AM/PM")});
            i += 4;
        } else if (startsWithAt(s, i, u"A/P")) {
            out.append(
                {TokenType::Date, s.mid(i, 3) == QLatin1String("a/p") ? QStringLiteral("a/p") : QStringLiteral("A/P")});
            i += 2;
        } else if (isDateLetter(c)) {
            // A run of one letter, in either case, is one token: "YYYY" gives "yyyy". The token
            // does not say whether m means month or minute.
            qsizetype j = i;
            while (j < s.size() && s[j].toLower() == c.toLower())
                ++j;
            out.append({TokenType::Date, s.mid(i, j - i).toLower()});
            i = j - 1;
        } else {
            out.append({TokenType::Literal, QString(c)});
        }
    }
    return out;
}

} // namespace

QList<Section> parseFormatCode(const QString &code)
{
    QList<Section> sections;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"')
            quoted = !quoted;
        if (c == u';' && !quoted) {
            sections.append(tokenize(current));
            current.clear();
            continue;
        }
        current.append(c);
        // The escaped character is copied along with its backslash, so "\;" does not end the
        // section and "\"" does not open a quote.
        if (c == u'\\' && !quoted && i + 1 < code.size())
            current.append(code[++i]);
    }
    // The text after the last semicolon counts even when empty: "0;" gives two sections and an
    // empty code gives one.
    sections.append(tokenize(current));
    return sections;
}

bool isDateSection(const Section &section)
{
    for (const Token &t : section) {
        if (t.type == TokenType::Date)
            return true;
    }
    return false;
}

ChosenSection chooseSection(const QList<Section> &sections, double value)
{
    if (sections.size() >= 3 && value == 0)
        return {sections[2], 0, false};
    // Under "0;(0)", -5 takes the second section as 5 with no minus, giving "(5)". Under "0" alone
    // it comes back as 5 with the minus owed.
    if (sections.size() >= 2 && value < 0)
        return {sections[1], -value, false};
    const Section &first = sections.value(0);
    return {first, std::fabs(value), value < 0};
}

} // namespace cotacao::sheet::format
