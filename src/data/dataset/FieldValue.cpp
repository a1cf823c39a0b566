/*
 * Converts incoming values to the form a field stores, and stored values to text. normalizeValue()
 * lets ready numbers through, refuses kinds that can't be stored and hands the rest to a converter
 * for the field's type; an invalid QVariant stands for null throughout. displayText() shows a null
 * as the field's null text, sends numbers with a display format through formatNumber() and leaves
 * the rest to plainText(). sameValue() compares values in this stored form, which lets post()
 * detect real changes. Nothing is kept between calls, but number text depends on the default
 * locale.
 */
#include "FieldValue.h"

#include "data/Error.h"
#include "data/ValueKind.h"
#include "data/Windows1252.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cotacao::data::detail {

namespace {

QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool isNullInput(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

bool isIntegral(const QVariant &value)
{
    return valueKindOf(value) == ValueKind::Integer;
}

bool isFloating(const QVariant &value)
{
    return valueKindOf(value) == ValueKind::Number;
}

Error invalidValue(const QString &text, const QString &kind, const FieldDef &field)
{
    return Error(QStringLiteral("'%1' is not a valid %2 value for field '%3'").arg(text, kind, field.name));
}

// Each kind of input is first brought to 64 bits and only then checked against the 32-bit range,
// so a value that is too large is reported and not wrapped. Blank text becomes null.
QVariant toInteger(const FieldDef &field, const QVariant &value)
{
    qint64 number = 0;
    if (isIntegral(value)) {
        // An unsigned value above the signed maximum would turn negative in toLongLong() and could
        // then pass for a valid number.
        if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            throw invalidValue(value.toString(), QStringLiteral("integer"), field);
        number = value.toLongLong();
    } else if (isFloating(value)) {
        const double d = value.toDouble();
        // llround() has no defined result outside the 64-bit range, so such numbers must be
        // stopped before it.
        if (!std::isfinite(d) || std::fabs(d) > 4e18)
            throw invalidValue(value.toString(), QStringLiteral("integer"), field);
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Text gets no such rounding,
        // and "12.5" is refused below.
        number = std::llround(d);
    } else {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return {};
        bool ok = false;
        number = text.toLongLong(&ok);
        if (!ok)
            throw invalidValue(text, QStringLiteral("integer"), field);
    }
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max()) {
        throw Error(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                        .arg(number)
                        .arg(field.name)
                        .arg(std::numeric_limits<qint32>::min())
                        .arg(std::numeric_limits<qint32>::max()));
    }
    return QVariant(int(number));
}

QVariant toFloat(const FieldDef &field, const QVariant &value)
{
    double number = 0;
    if (isIntegral(value) || isFloating(value)) {
        number = value.toDouble();
    } else {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return {};
        bool ok = false;
        // The default locale has the first say, so text that both readings accept gets its meaning
        // there. The C locale then takes text with a decimal point that the first one refused.
        number = numberLocale().toDouble(text, &ok);
        if (!ok)
            number = QLocale::c().toDouble(text, &ok);
        if (!ok)
            throw invalidValue(text, QStringLiteral("floating point"), field);
    }
    // NaN is unequal even to itself, so sameValue() would report a change on each comparison.
    if (std::isnan(number))
        throw invalidValue(QStringLiteral("NaN"), QStringLiteral("floating point"), field);
    return QVariant(number);
}

// Characters below 0x80 and from 0xA0 to 0xFF are the same in the code page: such text comes
// out of the trip through it as it went in.
bool passesCodePageUnchanged(QStringView text)
{
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (units[i] > 0xFF || (units[i] >= 0x80 && units[i] < 0xA0))
            return false;
    }
    return true;
}

// Cuts text to the field's size, where 0 means no limit, and turns empty text into null. The code
// page uses one byte per character, so the size counts the same in both branches.
QVariant toText(const FieldDef &field, const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString &text = *static_cast<const QString *>(value.constData());
        if (passesCodePageUnchanged(text)) {
            if (text.isEmpty())
                return {};
            if (field.size > 0 && text.size() > field.size)
                return QVariant(text.left(field.size));
            return value;
        }
    }
    // Other text is cut as bytes and decoded again, so that the buffer holds what the code page
    // can represent and not characters that storing would change.
    QByteArray bytes = windows1252::encode(value.toString());
    if (field.size > 0 && bytes.size() > field.size)
        bytes.truncate(field.size);
    if (bytes.isEmpty())
        return {};
    return QVariant(windows1252::decode(bytes));
}

struct NumberPattern
{
    QString prefix;
    QString suffix;
    int minIntegerDigits = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
    bool grouping = false;
};

// Splits a pattern into the text around the number and its digit rules. "R$ #,##0.00" gives the
// prefix "R$ ", grouping, at least one integer digit and exactly two decimals.
NumberPattern parsePattern(const QString &pattern)
{
    // Only the first section (positive numbers) is honoured; negatives get a minus sign.
    const QString section = pattern.section(QLatin1Char(';'), 0, 0);
    NumberPattern result;
    bool inNumber = false;
    bool afterPoint = false;
    bool numberDone = false;
    QChar quote;
    for (const QChar c : section) {
        // Inside quotes each character is literal, even 0, # or a comma.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (inNumber || numberDone ? result.suffix : result.prefix).append(c);
            continue;
        }
        const bool placeholder = c == QLatin1Char('0') || c == QLatin1Char('#');
        const bool structural = placeholder || c == QLatin1Char('.') || c == QLatin1Char(',');
        // Once other text has followed the number, digits and points are literal too: in "0 (0)"
        // the suffix is " (0)".
        if (structural && !numberDone) {
            inNumber = true;
            if (c == QLatin1Char('.')) {
                afterPoint = true;
            } else if (c == QLatin1Char(',')) {
                result.grouping = true;
            } else if (afterPoint) {
                ++result.maxDecimals;
                // A 0 makes all decimals up to it mandatory: "0.0#" shows one or two, "0.#0"
                // always two.
                if (c == QLatin1Char('0'))
                    result.minDecimals = result.maxDecimals;
            } else if (c == QLatin1Char('0')) {
                ++result.minIntegerDigits;
            }
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (inNumber)
            numberDone = true;
        (numberDone ? result.suffix : result.prefix).append(c);
    }
    return result;
}

// Rounds half away from zero, as users expect from a price with two decimals.
double roundTo(double number, int decimals)
{
    // With two decimals, 0.125 becomes 12.5, then 13, then 0.13; -0.125 gives -0.13.
    const double scale = std::pow(10.0, decimals);
    const double scaled = number * scale;
    // Near this size a double has no room left for fractions, so scaling and rounding could only
    // disturb the number.
    if (std::fabs(scaled) >= 9e15)
        return number;
    return std::round(scaled) / scale;
}

} // namespace

// The result is invalid for null and otherwise an int, a double or a QString according to the
// field's type. What doesn't fit throws, except text that is too long, which is cut.
QVariant normalizeValue(const FieldDef &field, const QVariant &value)
{
    // The usual numbers first: an int or a double that is a number is never a null input.
    if (field.type == FieldType::Integer && value.typeId() == QMetaType::Int)
        return value;
    if (field.type == FieldType::Float && value.typeId() == QMetaType::Double
        && !std::isnan(*static_cast<const double *>(value.constData())))
        return value;
    if (isNullInput(value))
        return {};
    // What no message could carry is refused here, not when the change is sent.
    if (valueKindOf(value) == ValueKind::Other)
        throw Error(QStringLiteral("Um valor do tipo %1 não pode ser gravado no campo '%2': use um número ou um texto.")
                        .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "?"), field.name));
    switch (field.type) {
    case FieldType::Integer:
        if (value.typeId() == QMetaType::Int)
            return value;
        return toInteger(field, value);
    case FieldType::Float:
        if (value.typeId() == QMetaType::Double && !std::isnan(value.toDouble()))
            return value;
        return toFloat(field, value);
    case FieldType::Text:
        return toText(field, value);
    }
    return {};
}

QString formatNumber(double number, const QString &pattern)
{
    const NumberPattern p = parsePattern(pattern);
    const QLocale locale;
    // Rounding comes before the split into digits, so that a carry reaches the integer part: 9.996
    // with two decimals gives 10.00.
    const double rounded = roundTo(number, p.maxDecimals);
    QString digits = QString::number(std::fabs(rounded), 'f', p.maxDecimals);
    QString integerPart = digits.section(QLatin1Char('.'), 0, 0);
    QString decimals = p.maxDecimals > 0 ? digits.section(QLatin1Char('.'), 1, 1) : QString();
    // Optional zeros are dropped from the right: 1.50 under "0.0#" becomes 1.5.
    while (decimals.size() > p.minDecimals && decimals.endsWith(QLatin1Char('0')))
        decimals.chop(1);
    // Without a mandatory integer digit the lone zero goes, so 0.5 under "#.00" starts with the
    // decimal point.
    if (integerPart == QLatin1String("0") && p.minIntegerDigits == 0)
        integerPart.clear();
    while (integerPart.size() < p.minIntegerDigits)
        integerPart.prepend(QLatin1Char('0'));
    if (p.grouping) {
        const QString separator = locale.groupSeparator();
        // Works from the right so that the remaining positions stay correct: "1234567" gets a
        // separator at 4, then at 1.
        for (qsizetype i = integerPart.size() - 3; i > 0; i -= 3)
            integerPart.insert(i, separator);
    }
    QString text = integerPart;
    if (!decimals.isEmpty())
        text += locale.decimalPoint() + decimals;
    // Zero under "#" has lost all its digits by now and would show nothing.
    if (text.isEmpty())
        text = QStringLiteral("0");
    // The sign follows the rounded number, so -0.004 with two decimals shows no minus. It goes
    // before the prefix.
    const bool negative = rounded < 0 && std::any_of(text.begin(), text.end(), [](QChar c) {
                              return c >= QLatin1Char('1') && c <= QLatin1Char('9');
                          });
    return (negative ? locale.negativeSign() : QString()) + p.prefix + text + p.suffix;
}

QString plainText(const FieldDef &field, const QVariant &value)
{
    if (!value.isValid())
        return {};
    switch (field.type) {
    case FieldType::Integer:
        return QString::number(value.toInt());
    case FieldType::Float:
        // Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 reads as 0.3.
        return numberLocale().toString(value.toDouble(), 'g', 15);
    case FieldType::Text:
        return value.toString();
    }
    return {};
}

QString displayText(const FieldDef &field, const QVariant &value)
{
    if (!value.isValid())
        return field.nullText;
    if (field.type != FieldType::Text && !field.displayFormat.isEmpty())
        return formatNumber(value.toDouble(), field.displayFormat);
    return plainText(field, value);
}

// Two nulls are the same, but null differs from 0. If either side is a double, both are compared
// as doubles, exactly and without tolerance, so the integer 2 equals 2.0.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    if (a.typeId() == QMetaType::Int && b.typeId() == QMetaType::Int)
        return a.toInt() == b.toInt();
    return a.toString() == b.toString();
}

} // namespace cotacao::data::detail
