/*
 * Turns one value of a change into an SqlValue ready for its column, or throws Refusal with a
 * message that names the column. checkedValue settles absent and null values first, then goes by
 * the column's declared type and passes integers through asInteger. Nothing is kept between calls.
 */
#include "ChangeChecks.h"

#include "Refusal.h"

#include <cmath>

namespace cotacao::server {

namespace {

using Type = ChangeValue::Type;

} // namespace

int asInteger(const ChangeValue &value, const char *column)
{
    if (value.type == Type::Integer)
        return value.integer;
    // A double passes only when it is whole: 3.0 gives 3, 3.5 is refused. The range is tested
    // before the cast because converting an out-of-range double to int is undefined in C++.
    if (value.type == Type::Double) {
        const double d = value.number;
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 2147483648.0)
            return int(d);
    }
    throw Refusal(QStringLiteral("O valor de %1 deve ser um número inteiro.").arg(QLatin1String(column)));
}

namespace {

// A text's length as the program counts it: UTF-16 units.
qsizetype utf16Length(const char *utf8, qsizetype size)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 up opens a four-byte
        // sequence, a surrogate pair in UTF-16, so it counts two. "não" is 4 bytes but 3 units,
        // and fits a column of size 3.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

SqlValue integerValue(int value)
{
    SqlValue out;
    out.type = SqlValue::Type::Integer;
    out.integer = value;
    return out;
}

SqlValue checkedValue(const ChangeValue &value, const ApplyColumn &column, const ChangeList &changes)
{
    const QLatin1StringView name(column.name);
    if (isNull(value)) {
        if (column.required)
            throw Refusal(QStringLiteral("O campo %1 é obrigatório.").arg(name));
        return SqlValue();
    }
    SqlValue out;
    switch (column.type) {
    case data::FieldType::Integer:
        return integerValue(asInteger(value, column.name));
    case data::FieldType::Float:
        if (value.type == Type::Integer || value.type == Type::Double) {
            out.type = SqlValue::Type::Double;
            out.number = value.type == Type::Integer ? double(value.integer) : value.number;
            return out;
        }
        throw Refusal(QStringLiteral("O valor de %1 deve ser um número.").arg(name));
    case data::FieldType::Text:
        if (value.type != Type::Text)
            throw Refusal(QStringLiteral("O valor de %1 deve ser texto.").arg(name));
        out.type = SqlValue::Type::Text;
        out.text = changes.text(value);
        out.size = value.textSize;
        // Bytes bound the UTF-16 length from above: most texts need no count.
        if (column.size > 0 && out.size > column.size && utf16Length(out.text, out.size) > column.size)
            throw Refusal(QStringLiteral("O valor de %1 tem mais de %2 caracteres.").arg(name).arg(column.size));
        // Empty text is not null, so it got past the first check; a required column refuses it
        // here. Text made of spaces passes.
        if (column.required && out.size == 0)
            throw Refusal(QStringLiteral("O campo %1 é obrigatório.").arg(name));
        return out;
    }
    return out;
}

} // namespace cotacao::server
