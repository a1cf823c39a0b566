#pragma once

#include <QVariant>

namespace cotacao::data {

// What a value is, by the one rule the dataset and the protocol share: what a field takes, a
// message can carry. Booleans and characters are no numbers here (a check box's state or a
// char must be made an integer or a text on purpose), nor is any other type.
enum class ValueKind { Null, Integer, Number, Text, Other };

ValueKind valueKindOf(const QVariant &value);

} // namespace cotacao::data
