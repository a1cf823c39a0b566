/*
 * Turns single spreadsheet cells into the values an import compares or stores. Each reader
 * switches on the cell's kind and either returns from a case or breaks out to a shared ending:
 * false for a code, an exception for a price, the displayed text for a remark. Codes and prices
 * held as text go through one regional parser, except prices in a sheet that brings its own
 * decimal style.
 */
#include "ImportCells.h"

#include "data/Error.h"
#include "sheet/DecimalText.h"
#include "sheet/PriceSheet.h"
#include "sheet/Workbook.h"

#include <QLocale>

#include <cmath>

namespace cotacao::app {

using sheet::CellKind;

namespace {

// The user's regional number format, without thousands separators: "1.234" is no number in
// Portuguese, as the supplier would not mean it as a code or a price.
QLocale regionalNumbers()
{
    QLocale locale;
    // The first option governs reading and the second writing, so a number written by this locale
    // can be read back by it: 1234.5 becomes "1234,5" in Portuguese, not "1.234,5".
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double number = regionalNumbers().toDouble(text, &ok);
    // A conversion can succeed and still give infinity or NaN, which would be useless as a code or
    // a price.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

bool isBlank(QChar c)
{
    return c.unicode() <= u' ' || c.isSpace() || c.category() == QChar::Other_Control;
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

[[noreturn]] void throwBadPrice(const sheet::Sheet &sheet, int row)
{
    throw Error(QStringLiteral("O preço \"%1\" da linha %2 da planilha não é um número válido.")
                    .arg(sheet.displayText(row, sheet::ColumnPreco))
                    .arg(row));
}

} // namespace

std::optional<double> codeAsNumber(const QString &code)
{
    return readNumber(code);
}

bool codeMatches(const sheet::CellValue &cell, const QString &code, int row)
{
    switch (cell.kind) {
    case CellKind::Empty:
        return code.isEmpty();
    case CellKind::Text:
        return cell.text == code;
    case CellKind::Number: {
        const std::optional<double> number = readNumber(code);
        if (!number) {
            throw Error(QStringLiteral("Não foi possível comparar o código \"%1\" com o número %2 da linha %3 "
                                       "da planilha.")
                            .arg(code, regionalNumbers().toString(cell.number, 'g', 15))
                            .arg(row));
        }
        // Compared as numbers, so leading zeros do not count: the code "0012" matches a cell
        // holding 12.
        return *number == cell.number;
    }
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    return false;
}

// The displayed text is formatted only where it is needed: a number's in a remark, and the
// message of a bad price. Formatting every cell would cost more than reading the file.
double priceOf(const sheet::Sheet &sheet, int row)
{
    const sheet::CellValue value = sheet.value(row, sheet::ColumnPreco);
    switch (value.kind) {
    case CellKind::Empty:
        return 0.0;
    case CellKind::Number:
        if (std::isfinite(value.number))
            return value.number;
        break;
    case CellKind::Text: {
        // With a style set, text it cannot read is a bad price; the regional format is not tried
        // as a second chance.
        const std::optional<sheet::DecimalStyle> &style = sheet.textDecimalStyle();
        if (const std::optional<double> number = style ? sheet::readDecimalText(value.text, *style)
                                                       : readNumber(value.text))
            return *number;
        break;
    }
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    throwBadPrice(sheet, row);
}

QString remarkOf(const sheet::Sheet &sheet, int row)
{
    const sheet::CellValue value = sheet.value(row, sheet::ColumnObservacao);
    switch (value.kind) {
    case CellKind::Empty:
        return QString();
    case CellKind::Text: // shown as it stands
        return isBlank(value.text) ? QString() : value.text;
    case CellKind::Number:
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    const QString shown = sheet.displayText(row, sheet::ColumnObservacao);
    // Tested ahead of the number case: a number whose cell format displays nothing gives no
    // remark, although it has a value.
    if (isBlank(shown))
        return QString();
    // Takes the stored value with up to 15 digits instead of the display, which may be rounded:
    // 2.345 shown as 2.35 still gives all its decimals.
    if (value.kind == CellKind::Number)
        return regionalNumbers().toString(value.number, 'g', 15);
    return shown;
}

} // namespace cotacao::app
