#pragma once

#include "data/Field.h"

#include <QString>
#include <QVariant>

namespace cotacao::data::detail {

// The value a field holds after an assignment: null (invalid QVariant), int, double or QString
// (already reduced to Windows-1252 and cut to the field's size; empty text is null).
// Throws cotacao::Error for a value the field cannot take.
QVariant normalizeValue(const FieldDef &field, const QVariant &value);

// Text as shown: the display format for numbers ("#0.00"), the locale's decimal separator.
QString displayText(const FieldDef &field, const QVariant &value);

// Plain text form: decimal digits for integers, the locale's decimal separator for floats.
QString plainText(const FieldDef &field, const QVariant &value);

// Formats a number by a pattern of '0', '#', '.', ',' and literal characters.
QString formatNumber(double number, const QString &pattern);

bool sameValue(const QVariant &a, const QVariant &b);

} // namespace cotacao::data::detail
