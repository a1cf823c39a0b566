#pragma once

#include "sheet/DecimalText.h"

#include <QString>

#include <optional>

class QWidget;

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::sheet {
struct Cell;
struct CellValue;
class Sheet;
}

namespace cotacao::app {

struct FileDialogSettings;

// The rules by which a row of the price spreadsheet is read back, row being its 1-based number
// (for the messages). Numbers in text read by the user's regional number format.
//
// Whether the Codigo cell belongs to an item with this code: a text cell when it is the code,
// character for character; an empty cell only for an empty code; a number when the code reads
// as that number (1234 matches "1234"). A bool or error cell never matches. A number against a
// code that does not read as a number throws cotacao::Error.
bool codeMatches(const sheet::CellValue &cell, const QString &code, int row);
// The price a Preco cell gives: 0 when empty, the number, or a text read as a number (in the
// file's own decimal style when it has one, as a CSV does). Anything else (text that is no
// number, a bool, an error value, infinity) throws cotacao::Error.
double priceOf(const sheet::Cell &cell, int row, const std::optional<sheet::DecimalStyle> &textStyle = std::nullopt);
// The remark an Observação cell gives, as it stands; a null string when the cell shows nothing
// but blanks and control characters (the item's remark then stays).
QString remarkOf(const sheet::Cell &cell);

// btnImportarClick's work: reads the prices and remarks of a price spreadsheet back into the
// items, from the first item on, one row per item, posting (and so applying) each item as it
// goes. It stops at the first row that does not belong to its item, and at an error, which is
// shown as an error message; the items imported before stay imported. However it ends, the
// first item is current afterwards.
class SpreadsheetImport final
{
public:
    explicit SpreadsheetImport(data::ClientDataSet &items);

    void run(QWidget *parent, const FileDialogSettings &dialog);

private:
    void importFile(QWidget *parent, const QString &fileName);
    void importRows(QWidget *parent, const sheet::Sheet &sheet);
    bool importItem(QWidget *parent, const sheet::Sheet &sheet, int row);

    data::ClientDataSet &m_items;
};

} // namespace cotacao::app
