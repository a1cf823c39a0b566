/*
 * Reads a decimal number written with the given group separator and decimal point. The helpers
 * share one index and copy what they accept into `plain`, without group marks and with "." as the
 * point, which the C locale then converts. Text left over at the end makes the whole input fail.
 */
#include "DecimalText.h"

#include <QLocale>
#include <QString>

#include <cmath>

namespace cotacao::sheet {

namespace {

// Compares with ASCII digits, as QChar::isDigit would also accept those of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Moves the digits from `text` at `i` into `plain`; how many there were.
qsizetype takeDigits(QStringView text, qsizetype &i, QString &plain)
{
    const qsizetype start = i;
    while (i < text.size() && isDigit(text[i]))
        plain += text[i++];
    return i - start;
}

void takeSign(QStringView text, qsizetype &i, QString &plain)
{
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        plain += text[i++];
}

// The integer part, its group marks dropped; false when a group is not of three digits.
bool takeIntegerPart(QStringView text, qsizetype &i, QString &plain, QChar groupSeparator, qsizetype &digits)
{
    digits = takeDigits(text, i, plain);
    // With more than three leading digits there is no grouping to check, so 1234 passes as it is.
    if (digits == 0 || digits > 3)
        return true;
    while (i + 1 < text.size() && text[i] == groupSeparator) {
        ++i;
        const qsizetype group = takeDigits(text, i, plain);
        if (group != 3)
            return false;
        digits += group;
    }
    // A mark still standing here ends the text with no digits after it, as in "1.", and is
    // refused.
    return i >= text.size() || text[i] != groupSeparator;
}

} // namespace

std::optional<double> readDecimalText(QStringView text, DecimalStyle style)
{
    const QStringView t = text.trimmed();
    QString plain;
    plain.reserve(t.size());
    qsizetype i = 0;
    takeSign(t, i, plain);
    qsizetype digits = 0;
    if (!takeIntegerPart(t, i, plain, style.groupSeparator, digits))
        return std::nullopt;
    if (i < t.size() && t[i] == style.decimalPoint) {
        ++i;
        plain += u'.';
        digits += takeDigits(t, i, plain);
    }
    // Digits on either side of the point are enough: with a decimal comma, ",5" and "5," pass, but
    // a lone sign or comma does not.
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        plain += t[i++];
        takeSign(t, i, plain);
        if (takeDigits(t, i, plain) == 0)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    bool ok = false;
    const double number = QLocale::c().toDouble(plain, &ok);
    // An exponent too large for a double, as in 1e999, gives no value instead of infinity.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace cotacao::sheet
