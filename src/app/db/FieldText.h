#pragma once

#include "data/Field.h"

#include <QString>
#include <QValidator>
#include <QVariant>

namespace cotacao::app {

// The text a cell editor shows for a value: numbers in the regional format without group
// separators, no display format; empty for null.
QString editText(const data::FieldDef &field, const QVariant &value);

// The value a typed text stands for: empty gives null; a number that does not read in the
// regional format throws cotacao::Error with the conversion message.
QVariant valueFromText(const data::FieldDef &field, const QString &text);

// Accepts only the characters a value of the field's type may hold (the platform's check on
// typed characters); text fields take anything.
class FieldCharValidator final : public QValidator
{
    Q_OBJECT

public:
    FieldCharValidator(data::FieldType type, QObject *parent = nullptr);
    State validate(QString &input, int &pos) const override;

private:
    data::FieldType m_type;
};

} // namespace cotacao::app
