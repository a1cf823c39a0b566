#pragma once

#include <QChar>
#include <QStringView>

#include <optional>

namespace cotacao::sheet {

// How a file writes numbers as text: its decimal mark and its digit group mark.
struct DecimalStyle
{
    QChar decimalPoint;
    QChar groupSeparator;

    friend bool operator==(const DecimalStyle &a, const DecimalStyle &b)
    {
        return a.decimalPoint == b.decimalPoint && a.groupSeparator == b.groupSeparator;
    }
};

// "1,234.56", as a CSV with commas between its fields writes numbers.
inline constexpr DecimalStyle PointDecimals{u'.', u','};
// "1.234,56", as Excel in Brazilian Portuguese writes them in a CSV with semicolons.
inline constexpr DecimalStyle CommaDecimals{u',', u'.'};

// The number a text gives in that style: an optional sign, digits (in groups of three after the
// first when grouped), an optional decimal part and exponent; blanks around it are ignored.
// Anything else, and a number too large for a double, gives none.
std::optional<double> readDecimalText(QStringView text, DecimalStyle style);

} // namespace cotacao::sheet
