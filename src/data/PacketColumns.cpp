/*
 * Reads single cells out of column arrays and checks that those arrays agree with each other.
 * value() does no bounds check of its own, so isWellFormed() has to accept the column for the row
 * count first.
 */
#include "PacketColumns.h"

#include <QString>

namespace cotacao::data {

QVariant PacketColumn::value(std::size_t row) const
{
    switch (type) {
    case FieldType::Integer:
        return nulls[row] ? QVariant() : QVariant(int(ints[row]));
    case FieldType::Float:
        return nulls[row] ? QVariant() : QVariant(floats[row]);
    case FieldType::Text: {
        const TextSpan &span = spans[row];
        if (span.length == TextSpan::kNull)
            return QVariant();
        return QVariant(QString::fromUtf8(text.data() + span.offset, qsizetype(span.length)));
    }
    }
    return QVariant();
}

bool PacketColumn::isWellFormed(std::size_t rows) const
{
    switch (type) {
    case FieldType::Integer:
        return ints.size() == rows && nulls.size() == rows;
    case FieldType::Float:
        return floats.size() == rows && nulls.size() == rows;
    case FieldType::Text: {
        if (spans.size() != rows)
            return false;
        std::size_t next = 0;
        for (const TextSpan &span : spans) {
            if (span.length == TextSpan::kNull)
                continue;
            // Spans may leave gaps but not overlap or run backwards: after offset 0, length 3, the
            // next offset must be at least 3. Widening before the addition keeps a 64-bit build
            // from wrapping a large offset back into range.
            if (span.offset < next || std::size_t(span.offset) + span.length > text.size())
                return false;
            next = std::size_t(span.offset) + span.length;
        }
        return true;
    }
    }
    return false;
}

} // namespace cotacao::data
