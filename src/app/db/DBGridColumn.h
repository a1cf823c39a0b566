#pragma once

#include <QString>

#include <functional>

class QObject;
class QValidator;

namespace cotacao::app {

// One column of a data-aware grid, bound to a field of the grid's dataset by name.
struct DBGridColumn
{
    DBGridColumn() = default;
    DBGridColumn(QString field, QString caption = {}, int pixels = -1, bool isReadOnly = false)
        : fieldName(std::move(field))
        , title(std::move(caption))
        , width(pixels)
        , readOnly(isReadOnly)
    {
    }

    QString fieldName;
    QString title;  // empty: the field's name
    int width = -1; // pixels; -1: worked out from the field's display width
    bool readOnly = false;
    bool titleBold = false;
    int maxLength = 0; // cell editor limit; 0: the text field's size
    // Builds the cell editor's validator; empty: a filter by the field's type (numbers only
    // take the characters of a number).
    std::function<QValidator *(QObject *parent)> validator;
};

} // namespace cotacao::app
