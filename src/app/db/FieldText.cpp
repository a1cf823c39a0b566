/*
 * Converts field values to editor text and back in the default locale, and filters typed
 * characters. The filter judges single characters only; whether they form a number is decided in
 * valueFromText().
 */
#include "FieldText.h"

#include "data/Error.h"

#include <QLocale>

namespace cotacao::app {

namespace {

QLocale editLocale()
{
    QLocale locale;
    // Without this, 1234 could appear with a group separator in the editor.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool isNumberChar(data::FieldType type, QChar c)
{
    if (c.isDigit() || c == u'+' || c == u'-')
        return true;
    if (type != data::FieldType::Float)
        return false;
    return c == u'e' || c == u'E' || QString(c) == QLocale().decimalPoint();
}

} // namespace

QString editText(const data::FieldDef &field, const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (field.type) {
    case data::FieldType::Integer:
        return editLocale().toString(value.toLongLong());
    case data::FieldType::Float:
        // Gives the fewest digits that read back as the same double, without an exponent.
        return editLocale().toString(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    case data::FieldType::Text:
        break;
    }
    return value.toString();
}

QVariant valueFromText(const data::FieldDef &field, const QString &text)
{
    if (field.type == data::FieldType::Text)
        return text.isEmpty() ? QVariant() : QVariant(text);
    // Blanks alone mean null for a number, while a text field keeps them as its value.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    bool ok = false;
    const QLocale locale;
    if (field.type == data::FieldType::Integer) {
        const int number = locale.toInt(trimmed, &ok);
        // Numbers outside the int range fail here too, for example 3000000000.
        if (!ok)
            throw Error(QStringLiteral("'%1' não é um valor inteiro válido").arg(text));
        return number;
    }
    const double number = locale.toDouble(trimmed, &ok);
    if (!ok)
        throw Error(QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(text));
    return number;
}

FieldCharValidator::FieldCharValidator(data::FieldType type, QObject *parent)
    : QValidator(parent)
    , m_type(type)
{
}

QValidator::State FieldCharValidator::validate(QString &input, int &) const
{
    if (m_type == data::FieldType::Text)
        return Acceptable;
    // "1-2" passes this check for an integer field and is refused only on conversion.
    for (const QChar c : std::as_const(input)) {
        if (!isNumberChar(m_type, c))
            return Invalid;
    }
    return Acceptable;
}

} // namespace cotacao::app
