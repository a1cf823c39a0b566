/*
 * Builds cell values and turns error codes into their display text. Each factory sets the kind and
 * the one member that goes with it, so a reader must check the kind before using a member.
 */
#include "CellValue.h"

#include <utility>

namespace cotacao::sheet {

CellValue CellValue::fromText(QString text)
{
    CellValue v;
    v.kind = CellKind::Text;
    v.text = std::move(text);
    return v;
}

CellValue CellValue::fromNumber(double number)
{
    CellValue v;
    v.kind = CellKind::Number;
    v.number = number;
    return v;
}

CellValue CellValue::fromBool(bool value)
{
    CellValue v;
    v.kind = CellKind::Bool;
    v.boolean = value;
    return v;
}

CellValue CellValue::fromError(CellError error)
{
    return fromErrorCode(quint8(error));
}

CellValue CellValue::fromErrorCode(quint8 code)
{
    // The raw code is kept without a check, so one that CellError does not name survives and shows
    // as #ERRO!.
    CellValue v;
    v.kind = CellKind::Error;
    v.errorCode = code;
    return v;
}

QString CellValue::errorText() const
{
    // For other kinds the code means nothing, so the result is a null string.
    return kind == CellKind::Error ? errorCodeText(errorCode) : QString();
}

QString errorCodeText(quint8 code)
{
    // Without a default case the compiler can warn of an enumerator left out; unknown codes reach
    // the last return.
    switch (CellError(code)) {
    case CellError::Null:
        return QStringLiteral("#NULL!");
    case CellError::DivZero:
        return QStringLiteral("#DIV/0!");
    case CellError::Value:
        return QStringLiteral("#VALUE!");
    case CellError::Ref:
        return QStringLiteral("#REF!");
    case CellError::Name:
        return QStringLiteral("#NAME?");
    case CellError::Num:
        return QStringLiteral("#NUM!");
    case CellError::NA:
        return QStringLiteral("#N/A");
    case CellError::GettingData:
        return QStringLiteral("#GETTING_DATA");
    }
    return QStringLiteral("#ERRO!");
}

} // namespace cotacao::sheet
