/*
 * Classifies by the stored type id without trying a conversion, so the text "12" is Text, not
 * Integer.
 */
#include "ValueKind.h"

namespace cotacao::data {

ValueKind valueKindOf(const QVariant &value)
{
    // Tested first because a null QVariant can still carry a type id, such as Int.
    if (value.isNull())
        return ValueKind::Null;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return ValueKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return ValueKind::Number;
    case QMetaType::QString:
        return ValueKind::Text;
    default:
        return ValueKind::Other;
    }
}

} // namespace cotacao::data
