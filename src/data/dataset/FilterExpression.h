#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace cotacao::data::detail {

// One comparison of a filter: the field's value equals the integer literal.
struct FilterTerm
{
    int field = -1;
    qint64 value = 0;
};

// A parsed filter text: "FIELD = 123 And OTHER = 4" (keywords in any case). An empty text gives
// no terms, which lets every row through.
struct FilterExpression
{
    QList<FilterTerm> terms;
};

// Resolves a field name to its index, -1 when the dataset has no such field.
using FieldLookup = std::function<int(QStringView name)>;

// Throws cotacao::Error: "Expression expected but nothing found" and the like.
FilterExpression parseFilter(const QString &text, const FieldLookup &lookup);

} // namespace cotacao::data::detail
