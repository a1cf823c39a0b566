#pragma once

#include <QString>

namespace cotacao::sheet {

enum class CellKind { Empty, Text, Number, Bool, Error };

// Excel's error values, with their BIFF codes.
enum class CellError : quint8 {
    Null = 0x00,
    DivZero = 0x07,
    Value = 0x0F,
    Ref = 0x17,
    Name = 0x1D,
    Num = 0x24,
    NA = 0x2A,
    GettingData = 0x2B,
};

// The value a cell holds: what Excel's Value gives (formula cells give their cached result).
struct CellValue
{
    CellKind kind = CellKind::Empty;
    QString text;         // Text
    double number = 0;    // Number
    bool boolean = false; // Bool
    quint8 errorCode = 0; // Error: a CellError code

    static CellValue fromText(QString text);
    static CellValue fromNumber(double number);
    static CellValue fromBool(bool value);
    static CellValue fromError(CellError error);
    static CellValue fromErrorCode(quint8 code);

    bool isEmpty() const { return kind == CellKind::Empty; }
    // "#DIV/0!" and the like; empty for a cell that is not an error.
    QString errorText() const;

    friend bool operator==(const CellValue &, const CellValue &) = default;
};

// How Excel shows an error code ("#N/A"); unknown codes show as "#ERRO!".
QString errorCodeText(quint8 code);

} // namespace cotacao::sheet
