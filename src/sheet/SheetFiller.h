#pragma once

#include "Workbook.h"

#include <QString>

namespace cotacao::sheet {

// Puts the cells a zip container's reader finds into a Sheet, within the sheet's range (rows 1
// to 65,536, columns 1 to 16,384) and a bound on the cells in all, so that repeated cells cannot
// exhaust memory. Throws cotacao::Error beyond them.
class SheetFiller final
{
public:
    explicit SheetFiller(Sheet &sheet);

    // 1-based position.
    void put(qint64 row, qint64 column, quint16 xf, CellValue value);
    // The number of cells the file says it holds: room for them is made at once rather than as
    // they come, never for more than the bound on the cells.
    void expect(qint64 cells);

private:
    Sheet &m_sheet;
    qint64 m_cells = 0;
};

// The value of an error cell's text ("#DIV/0!"); #N/A for one Excel does not know.
CellValue errorValueOf(QStringView text);

} // namespace cotacao::sheet
