/*
 * Writes numbers as text by Excel format codes. formatNumber sends empty and General codes to
 * formatGeneral, date sections to formatDateTime, and the rest through chooseSection to
 * formatNumberSection, which writes a fraction, scientific notation, a plain number or bare text.
 * For number sections the digits are first made as a plain string, mostly by fixed, and then laid
 * over the placeholders by the emit functions. The minus sign is added last, in formatNumber, so
 * the section functions work on values without a sign. No state is shared between calls.
 */
#include "NumberFormat.h"

#include "FormatCode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace cotacao::sheet {

using format::Section;
using format::Token;
using format::TokenType;

namespace {

// Fixed notation the way Excel rounds: to its 15 significant digits first, then halves away
// from zero (2.5 shows as 3, 1.005 as 1.01), which binary rounding would not give.
QString fixed(double v, int decimals)
{
    if (!std::isfinite(v) || decimals < 0 || decimals > 300)
        return QStringLiteral("#NUM!");
    char buf[64];
    // Precision 14 gives 15 significant digits: 1.005 becomes "1.00500000000000e+00", so digits is
    // "100500000000000" and exponent is 0.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    const std::string sci(buf, r.ptr);
    std::string digits = sci.substr(0, 1) + sci.substr(2, 14);
    int exponent = std::stoi(sci.substr(sci.find('e') + 1)); // place value of digits[0]
    // How many leading digits survive. For 1.005 with 2 decimals it is 3; the next digit is 5, so
    // "100" is raised to "101" and shows as 1.01.
    const int keep = exponent + decimals + 1;
    if (keep < int(digits.size())) {
        const bool up = keep >= 0 && digits[size_t(keep)] >= '5';
        // No digit survives, but the first one can still round up into the last place shown: 0.006
        // with 2 decimals has keep 0 and becomes "1" one place higher, 0.01, while 0.004 becomes
        // 0.00. Below keep 0 the value is too small to round up.
        if (keep <= 0) {
            digits = keep == 0 && up ? "1" : "";
            exponent += 1;
        } else {
            digits.resize(size_t(keep));
            // Carries leftwards through nines. 9.99 with 1 decimal keeps "99", turns it into "00"
            // and puts a 1 in front, so the exponent grows by one and the result is 10.0.
            for (int i = keep - 1; up && i >= 0; --i) {
                if (digits[size_t(i)] != '9') {
                    ++digits[size_t(i)];
                    break;
                }
                digits[size_t(i)] = '0';
                if (i == 0) {
                    digits.insert(digits.begin(), '1');
                    ++exponent;
                }
            }
        }
    }
    // The sign stays even when the digits round to zero: -0.001 with no decimals gives "-0".
    QString out = v < 0 ? QStringLiteral("-") : QString();
    // Starts at the units at the latest, so 0.5 gets its leading 0. Places beyond the known digits
    // show 0: 1234567890123456789 comes out as 1234567890123460000.
    for (int place = qMax(exponent, 0); place >= -decimals; --place) {
        const int i = exponent - place;
        out += i >= 0 && i < int(digits.size()) ? QChar::fromLatin1(digits[size_t(i)]) : QChar(u'0');
        if (place == 0 && decimals > 0)
            out += u'.';
    }
    return out;
}

QString stripZeros(QString s)
{
    // Without a decimal point the zeros are part of the number: "100" must not become "1".
    if (!s.contains(u'.'))
        return s;
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    return s;
}

// Decimal exponent of |v| after rounding to `digits` significant digits.
int decimalExponent(double v, int digits)
{
    char buf[64];
    // The exponent is read after rounding, so a carry counts: 9.9999 to 3 digits is "1.00e+01" and
    // gives 1, not 0.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, digits - 1);
    const QString s = QString::fromLatin1(buf, r.ptr - buf);
    return s.mid(s.indexOf(u'e') + 1).toInt();
}

QString scientificGeneral(double v)
{
    // Six significant digits, the same precision the mantissa shows below: 123456789012 has
    // exponent 11 and gives 1.23457E+11.
    const int e = decimalExponent(v, 6);
    QString mantissa = stripZeros(fixed(v / std::pow(10.0, e), 5));
    // The exponent already allows for rounding, so this catches a division that still lands on 10.
    // The slightly larger value gets the next exponent.
    if (mantissa == QLatin1String("10") || mantissa == QLatin1String("-10")) // rounding carried
        return scientificGeneral(v * 1.0000000001);
    // The exponent has at least two digits: 0.00001 gives 1E-05.
    return mantissa + (e < 0 ? QStringLiteral("E-") : QStringLiteral("E+"))
         + QString::number(std::abs(e)).rightJustified(2, u'0');
}

// A section cut at its decimal point and exponent. Literals and percent signs stay in the part
// where they stand, so they are printed in place; the point and the E leave the lists and survive
// as hasPoint and exponentSign.
struct NumberParts
{
    Section integer;  // tokens before the decimal point
    Section fraction; // between the point and the exponent
    Section exponent; // after E+ / E-
    QString exponentSign;
    bool hasPoint = false;
    bool grouping = false;
    int scaling = 0; // trailing commas: each divides by 1000
    int percent = 0;
};

int digitCount(const Section &s)
{
    int n = 0;
    for (const Token &t : s)
        n += t.type == TokenType::Digit;
    return n;
}

NumberParts splitNumberSection(const Section &section)
{
    NumberParts p;
    Section *part = &p.integer;
    for (const Token &t : section) {
        if (t.type == TokenType::Percent)
            ++p.percent;
        // The first point ends the integer part. A later one stays in its list as a token and is
        // printed as text.
        if (t.type == TokenType::Point && part == &p.integer) {
            p.hasPoint = true;
            part = &p.fraction;
            continue;
        }
        if (t.type == TokenType::Exponent && part != &p.exponent) {
            p.exponentSign = t.text;
            part = &p.exponent;
            continue;
        }
        part->append(t);
    }
    // Commas between digit placeholders group thousands; commas after the last one scale.
    int lastDigit = -1;
    for (int i = 0; i < p.integer.size(); ++i) {
        if (p.integer[i].type == TokenType::Digit)
            lastDigit = i;
    }
    for (int i = 0; i < p.integer.size(); ++i) {
        if (p.integer[i].type != TokenType::Comma)
            continue;
        // In "#,##0,," the first comma has digits behind it and turns grouping on; the other two
        // follow the last digit and give scaling 2, so 1234567 shows as 1. A comma that comes
        // after a literal behind the last digit does neither.
        if (i < lastDigit)
            p.grouping = true;
        else if (i == lastDigit + 1 || (i > lastDigit && p.integer[i - 1].type == TokenType::Comma))
            ++p.scaling;
    }
    // "0.0,," : commas right after the last decimal placeholder scale too.
    for (qsizetype i = p.fraction.size() - 1; i >= 0 && p.fraction[i].type == TokenType::Comma; --i) {
        if (i > 0 && (p.fraction[i - 1].type == TokenType::Digit || p.fraction[i - 1].type == TokenType::Comma))
            ++p.scaling;
    }
    return p;
}

// Fills the integer placeholders with `digits` right to left; extra digits go to the first.
QString emitInteger(const Section &tokens, const QString &digits, bool grouping)
{
    const int n = digitCount(tokens);
    QList<QString> fill;
    int d = int(digits.size());
    // 1234567 under "#,##0" gives 7, 6 and 5 to the last three placeholders and the remaining
    // "1234" to the first, so no digit is lost when the number is longer than the code.
    for (int k = n - 1; k >= 0; --k) {
        QString here;
        if (k == 0 && d > 1)
            here = digits.left(d);
        else if (d > 0)
            here = digits.mid(d - 1, 1);
        d -= int(here.size());
        fill.prepend(here);
    }
    QList<QChar> kinds;
    for (const Token &t : tokens) {
        if (t.type == TokenType::Digit)
            kinds.append(t.text[0]);
    }
    int totalDigits = 0;
    for (int k = 0; k < n; ++k) {
        // Placeholders left without a digit. Callers pass an empty string for zero, so "0" shows 0
        // and "#" shows nothing.
        if (fill[k].isEmpty())
            fill[k] = kinds[k] == u'0' ? QStringLiteral("0") : kinds[k] == u'?' ? QStringLiteral(" ") : QString();
        // Filled zeros count for grouping and blanks do not: 5 under "0,000" has four digits and
        // shows as 0,005.
        for (QChar c : fill[k])
            totalDigits += c.isDigit();
    }
    QString out;
    int k = 0;
    int emitted = 0;
    for (const Token &t : tokens) {
        if (t.type == TokenType::Digit) {
            for (QChar c : fill[k]) {
                out.append(c);
                if (!c.isDigit())
                    continue;
                ++emitted;
                // A comma goes in where a multiple of three digits is still to come. Counting
                // digits instead of characters keeps literals between placeholders from shifting
                // the groups.
                const int remaining = totalDigits - emitted;
                if (grouping && remaining > 0 && remaining % 3 == 0)
                    out.append(u',');
            }
            ++k;
        } else if (t.type == TokenType::Comma || t.type == TokenType::Exponent) {
            // The code's own commas are not printed; the ones shown come from the count above.
            continue;
        } else {
            out.append(t.text);
        }
    }
    return out;
}

QString emitFraction(const Section &tokens, const QString &digits)
{
    // Trailing zeros under # vanish and under ? become spaces.
    QList<QChar> kinds;
    for (const Token &t : tokens) {
        if (t.type == TokenType::Digit)
            kinds.append(t.text[0]);
    }
    QString shown = digits;
    for (qsizetype i = kinds.size() - 1; i >= 0 && i < shown.size(); --i) {
        if (shown[i] != u'0' || kinds[i] == u'0')
            break;
        // A null QChar marks a place that prints nothing, yet keeps the indexes of shown and the
        // placeholders in step.
        shown[i] = kinds[i] == u'?' ? u' ' : QChar();
    }
    QString out;
    int k = 0;
    for (const Token &t : tokens) {
        if (t.type == TokenType::Digit) {
            if (k < shown.size() && !shown[k].isNull())
                out.append(shown[k]);
            ++k;
        } else if (t.type != TokenType::Comma) {
            out.append(t.text);
        }
    }
    return out;
}

QString emitExponent(const Section &tokens, const QString &sign, int e)
{
    QString out = QStringLiteral("E");
    if (e < 0)
        out.append(u'-');
    else if (sign == QLatin1String("+"))
        out.append(u'+');
    // The exponent is written whole at the first placeholder, padded to their number: 5 under
    // "E+00" gives "E+05".
    const QString digits = QString::number(std::abs(e)).rightJustified(qMax(1, digitCount(tokens)), u'0');
    bool placed = false;
    for (const Token &t : tokens) {
        if (t.type == TokenType::Digit) {
            if (!placed)
                out.append(digits);
            placed = true;
        } else {
            out.append(t.text);
        }
    }
    return out;
}

QString scientificNumber(double v, const NumberParts &p)
{
    const int intDigits = digitCount(p.integer);
    const int decimals = digitCount(p.fraction);
    int step = 1;
    if (intDigits > 1 && !p.integer.isEmpty()) {
        for (const Token &t : p.integer) {
            if (t.type == TokenType::Digit) {
                // Several integer placeholders starting with # make the exponent move in steps of
                // their number, as in engineering notation: "##0.0E+0" has step 3 and shows 12345
                // as 12.3E+3. A leading 0 keeps step 1.
                step = t.text == QLatin1String("#") ? intDigits : 1;
                break;
            }
        }
    }
    // Taking the exponent after rounding keeps the mantissa from reaching 10: 9996 under
    // "0.00E+00" gets exponent 4 and shows 1.00E+04, not 10.00E+03.
    int e = v == 0 ? 0 : decimalExponent(v, qMax(1, intDigits) + decimals);
    // floor rounds down for negative exponents too. With step 3, -4 becomes -6 and 0.00012 shows
    // as 120.0E-6; truncation would give -3 and a mantissa below 1.
    e = int(std::floor(double(e) / step)) * step;
    QString mantissa = fixed(v / std::pow(10.0, e), decimals);
    const QString intPart = mantissa.section(u'.', 0, 0);
    const QString fracPart = mantissa.section(u'.', 1);
    QString out = emitInteger(p.integer, intPart == QLatin1String("0") ? QString() : intPart, false);
    if (p.hasPoint)
        out += u'.' + emitFraction(p.fraction, fracPart);
    return out + emitExponent(p.exponent, p.exponentSign, e);
}

// Pads `text` to the width of `count` placeholders of `kind` (? blank, 0 zero, # nothing).
QString padded(const QString &text, int count, QChar kind, bool left)
{
    if (kind == u'#' || text.size() >= count)
        return text;
    const QString fill(count - text.size(), kind == u'0' ? u'0' : u' ');
    return left ? fill + text : text + fill;
}

// The value is whole + numerator / denominator. Without a whole part in the code, whole is 0 and
// the numerator may exceed the denominator, as 5/2 for 2.5.
struct FractionValue
{
    double whole;
    long long numerator;
    long long denominator;
};

FractionValue closestFraction(double v, bool hasWhole, int denominatorDigits, int fixedDenominator)
{
    FractionValue f{hasWhole ? std::floor(v) : 0, 0, 1};
    const double rest = v - f.whole;
    if (fixedDenominator > 0) {
        f.denominator = fixedDenominator;
        f.numerator = std::llround(rest * double(fixedDenominator));
    } else {
        // The largest denominator tried is 9, 99, 999 or 9999 by the number of placeholders. The
        // cap at four bounds the loop below.
        const long long maxDen = std::llround(std::pow(10.0, qBound(1, denominatorDigits, 4))) - 1;
        // Larger than the error of any candidate, so denominator 1 is taken first.
        double bestError = 2;
        for (long long den = 1; den <= maxDen; ++den) {
            const long long num = std::llround(rest * double(den));
            const double error = std::fabs(rest - double(num) / double(den));
            // A later denominator must be clearly better to win, so the smallest one stays: 0.5
            // gives 1/2 although 2/4 is as close. The margin absorbs floating-point noise.
            if (error < bestError - 1e-12) {
                bestError = error;
                f.numerator = num;
                f.denominator = den;
            }
        }
    }
    // The rest rounded up to a full unit: 2.99 with one digit finds 1/1 and becomes 3 with no
    // fraction.
    if (hasWhole && f.numerator == f.denominator) {
        f.whole += 1;
        f.numerator = 0;
    }
    return f;
}

// "# ?/?" and the like: an optional whole part, then numerator/denominator.
QString fractionNumber(double v, const Section &section)
{
    if (v >= 1e15)
        return formatGeneral(v); // no fraction to show, and the numerator would overflow
    qsizetype slash = 0;
    // This has no end check: the caller must pass a section that holds a slash, as
    // formatNumberSection does.
    while (section[slash].type != TokenType::Slash)
        ++slash;
    // The placeholders directly before the slash are the numerator, and what stands before them is
    // the whole part. In "# ?/?" that is "#" and the blank; "?/?" has none.
    qsizetype numeratorStart = slash;
    while (numeratorStart > 0 && section[numeratorStart - 1].type == TokenType::Digit)
        --numeratorStart;
    qsizetype denominatorEnd = slash + 1;
    QString fixedDenominator;
    while (denominatorEnd < section.size()
           && (section[denominatorEnd].type == TokenType::Digit
               || (section[denominatorEnd].type == TokenType::Literal && section[denominatorEnd].text[0].isDigit()))) {
        // The tokenizer gives the digits 1 to 9 as literals, so in "# ?/16" the denominator is
        // fixed at 16.
        if (section[denominatorEnd].type == TokenType::Literal)
            fixedDenominator += section[denominatorEnd].text;
        ++denominatorEnd;
    }
    const Section wholePart = section.mid(0, numeratorStart);
    const bool hasWhole = digitCount(wholePart) > 0;
    const int numeratorCount = int(slash - numeratorStart);
    const int denominatorCount = int(denominatorEnd - slash - 1);
    const QChar numeratorKind = numeratorCount ? section[numeratorStart].text[0] : QChar(u'#');
    const QChar denominatorKind = denominatorCount ? section[slash + 1].text[0] : QChar(u'#');

    // Without a written denominator the last argument is 0, which starts the search for the
    // closest one.
    const FractionValue f = closestFraction(v, hasWhole, fixedDenominator.isEmpty() ? denominatorCount : 0,
                                            fixedDenominator.toInt());
    QString wholeDigits = f.whole == 0 ? QString() : fixed(f.whole, 0);
    // Zero needs a digit somewhere: "# ?/?" would otherwise show blanks alone. For 0.5 the whole
    // part stays empty and the text is " 1/2".
    if (f.numerator == 0 && wholeDigits.isEmpty())
        wholeDigits = QStringLiteral("0");
    QString out = hasWhole ? emitInteger(wholePart, wholeDigits, false) : QString();
    if (f.numerator == 0 && hasWhole) {
        // A whole number gets blanks as wide as the numerator, the slash and the denominator, so
        // it lines up with fractions in the same column.
        out += QString(numeratorCount + 1 + qMax(denominatorCount, int(fixedDenominator.size())), u' ');
    } else {
        // The numerator is padded on its left and the denominator on its right, which keeps the
        // slashes aligned.
        out += padded(QString::number(f.numerator), numeratorCount, numeratorKind, true) + u'/';
        out += fixedDenominator.isEmpty() ? padded(QString::number(f.denominator), denominatorCount, denominatorKind, false)
                                          : fixedDenominator;
    }
    for (qsizetype i = denominatorEnd; i < section.size(); ++i) {
        if (section[i].type == TokenType::Literal)
            out += section[i].text;
    }
    return out;
}

} // namespace

namespace format {

QString formatNumberSection(double v, const Section &section)
{
    // A slash makes a fraction only together with digit placeholders; otherwise it is plain text.
    for (const Token &t : section) {
        if (t.type == TokenType::Slash && digitCount(section) > 0)
            return fractionNumber(v, section);
    }
    NumberParts p = splitNumberSection(section);
    if (digitCount(p.integer) == 0 && digitCount(p.fraction) == 0) {
        // Only text, or General, or @: the number shows in General where asked.
        QString out;
        for (const Token &t : section) {
            if (t.type == TokenType::General || t.type == TokenType::At)
                out += formatGeneral(v);
            else if (t.type != TokenType::Comma)
                out += t.text;
        }
        return out;
    }
    // Percent signs and scaling commas act before rounding: 0.125 under "0%" becomes 12.5 and
    // shows 13%. The sign itself is printed as a token of its part.
    v *= std::pow(100.0, p.percent);
    v /= std::pow(1000.0, p.scaling);
    if (!p.exponentSign.isEmpty())
        return scientificNumber(v, p);
    const QString text = fixed(v, digitCount(p.fraction));
    QString intPart = text.section(u'.', 0, 0);
    // An empty integer part lets the placeholders decide: 0.5 shows as ".50" under "#.00" and
    // "0.50" under "0.00".
    if (intPart == QLatin1String("0"))
        intPart.clear();
    QString out = emitInteger(p.integer, intPart, p.grouping);
    // The point shows even when no decimals do: 5 under "0.##" gives "5.".
    if (p.hasPoint)
        out += u'.' + emitFraction(p.fraction, text.section(u'.', 1));
    return out;
}

} // namespace format

QString formatGeneral(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("#NUM!");
    // Zero must leave here, since the test for small numbers below would send it to scientific
    // notation.
    if (v == 0)
        return QStringLiteral("0");
    const double a = std::fabs(v);
    if (a >= 1e11 || a < 1e-4)
        return scientificGeneral(v);
    // Ten significant digits, which with the point make 11 characters: 1234567.891234 has 7
    // integer digits, leaves 3 decimals and shows 1234567.891. Below 1 the leading 0 counts as one
    // of the ten.
    const int e = decimalExponent(v, 10);
    const int intDigits = qMax(e + 1, 1);
    const QString s = stripZeros(fixed(v, qMax(0, 10 - intDigits)));
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString formatNumber(double value, const QString &formatCode, bool date1904)
{
    if (!std::isfinite(value))
        return QStringLiteral("#NUM!");
    if (formatCode.isEmpty() || formatCode.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return formatGeneral(value);
    const QList<Section> sections = format::parseFormatCode(formatCode);
    // When the first section is a date, it is used before any choice by sign, so negative numbers
    // and zero go to it as well, with their value unchanged.
    if (format::isDateSection(sections.value(0)))
        return format::formatDateTime(value, sections.value(0), date1904);
    const format::ChosenSection chosen = format::chooseSection(sections, value);
    // A later section can be a date although the first is not. It gets the original value, not the
    // one chooseSection made positive.
    if (format::isDateSection(chosen.section))
        return format::formatDateTime(value, chosen.section, date1904);
    QString text = format::formatNumberSection(chosen.value, chosen.section);
    // No minus sign on a value that rounds to zero, as Excel does.
    if (chosen.minus && std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'1' && c <= u'9'; }))
        text.prepend(u'-');
    return text;
}

QString builtInFormatCode(quint16 index)
{
    // Indexes 23 to 36 have no entry and fall to the default like those above 49; formatNumber
    // shows the empty code as General.
    switch (index) {
    case 0:
        return QStringLiteral("General");
    case 1:
        return QStringLiteral("0");
    case 2:
        return QStringLiteral("0.00");
    case 3:
        return QStringLiteral("#,##0");
    case 4:
        return QStringLiteral("#,##0.00");
    case 5:
        // "_)" leaves a blank as wide as the closing parenthesis, so 1234 as "$1,234 " lines up
        // with -1234 as "($1,234)". The parentheses stand for the minus sign.
        return QStringLiteral("\"$\"#,##0_);(\"$\"#,##0)");
    case 6:
        return QStringLiteral("\"$\"#,##0_);[Red](\"$\"#,##0)");
    case 7:
        return QStringLiteral("\"$\"#,##0.00_);(\"$\"#,##0.00)");
    case 8:
        return QStringLiteral("\"$\"#,##0.00_);[Red](\"$\"#,##0.00)");
    case 9:
        return QStringLiteral("0%");
    case 10:
        return QStringLiteral("0.00%");
    case 11:
        return QStringLiteral("0.00E+00");
    case 12:
        return QStringLiteral("# ?/?");
    case 13:
        return QStringLiteral("# ?\?/?\?");
    case 14:
        return QStringLiteral("dd/mm/yyyy"); // the system's short date: Brazilian here
    case 15:
        return QStringLiteral("d-mmm-yy");
    case 16:
        return QStringLiteral("d-mmm");
    case 17:
        return QStringLiteral("mmm-yy");
    case 18:
        return QStringLiteral("h:mm AM/PM");
    case 19:
        return QStringLiteral("h:mm:ss AM/PM");
    case 20:
        return QStringLiteral("h:mm");
    case 21:
        return QStringLiteral("h:mm:ss");
    case 22:
        return QStringLiteral("dd/mm/yyyy hh:mm");
    case 37:
        return QStringLiteral("#,##0_);(#,##0)");
    case 38:
        return QStringLiteral("#,##0_);[Red](#,##0)");
    case 39:
        return QStringLiteral("#,##0.00_);(#,##0.00)");
    case 40:
        return QStringLiteral("#,##0.00_);[Red](#,##0.00)");
    case 41:
        // The third section shows zero as a dash. The fourth is for text, and chooseSection does
        // not pick it for a number.
        return QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)");
    case 42:
        return QStringLiteral("_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)");
    case 43:
        return QStringLiteral("_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)");
    case 44:
        return QStringLiteral("_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)");
    case 45:
        return QStringLiteral("mm:ss");
    case 46:
        return QStringLiteral("[h]:mm:ss");
    case 47:
        return QStringLiteral("mm:ss.0");
    case 48:
        return QStringLiteral("##0.0E+0");
    case 49:
        return QStringLiteral("@");
    default:
        return QString();
    }
}

} // namespace cotacao::sheet
