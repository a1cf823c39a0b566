#pragma once

#include <QList>
#include <QString>

// Parsing of Excel number format codes into tokens, shared by the number and date formatters.
namespace cotacao::sheet::format {

enum class TokenType {
    Literal,  // text shown as it stands
    Digit,    // 0 # ?
    Point,    // .
    Comma,    // , (thousands separator or scaling)
    Percent,  // %
    Exponent, // E+ E-
    Slash,    // / of a fraction
    At,       // @, the text of the cell
    General,  // the word General inside a section
    Date,     // y m d h s, AM/PM, A/P, elapsed [h] [m] [s]: text holds the lower-cased token
};

struct Token
{
    TokenType type;
    QString text;
};

using Section = QList<Token>;

// Splits a format code into its sections (separated by ';') and tokenizes each.
QList<Section> parseFormatCode(const QString &code);

bool isDateSection(const Section &section);

// The sections chosen for a number, with the value to format (made positive when the
// section chosen is the one for negative numbers, or prefixed when no such section exists).
struct ChosenSection
{
    Section section;
    double value;
    bool minus;
};
ChosenSection chooseSection(const QList<Section> &sections, double value);

QString formatDateTime(double serial, const Section &section, bool date1904);
QString formatNumberSection(double value, const Section &section);

} // namespace cotacao::sheet::format
