/*
 * Checks and counts cells on their way into a Sheet, turning 1-based positions into the 0-based
 * ones Sheet::put() takes, and maps error texts back to error values.
 */
#include "SheetFiller.h"

#include "data/Error.h"

#include <algorithm>

namespace cotacao::sheet {

namespace {

// 65,536 rows: the highest, less one, is 65,535, the largest quint16, so the casts in put() lose
// nothing.
constexpr qint64 MaxRows = 0x10000;
constexpr qint64 MaxColumns = 0x4000;
constexpr qint64 MaxCells = 2'000'000;

} // namespace

SheetFiller::SheetFiller(Sheet &sheet)
    : m_sheet(sheet)
{
}

void SheetFiller::put(qint64 row, qint64 column, quint16 xf, CellValue value)
{
    if (row < 1 || row > MaxRows)
        throw Error(QStringLiteral("A planilha tem dados além da linha %1, o máximo que a importação lê.").arg(MaxRows));
    if (column < 1 || column > MaxColumns)
        throw Error(
            QStringLiteral("A planilha tem dados além da coluna %1, o máximo que a importação lê.").arg(MaxColumns));
    // Each call within range counts, even for a repeated position or an empty value.
    if (++m_cells > MaxCells)
        throw Error(QStringLiteral("A planilha tem células demais (mais de %1).").arg(MaxCells));
    m_sheet.put(quint16(row - 1), quint16(column - 1), xf, std::move(value));
}

void SheetFiller::expect(qint64 cells)
{
    // A count of zero or less reserves nothing; one of 5,000,000 reserves 2,000,000.
    if (cells > 0)
        m_sheet.reserve(qsizetype(std::min(cells, MaxCells)));
}

CellValue errorValueOf(QStringView text)
{
    for (const CellError error : {CellError::Null, CellError::DivZero, CellError::Value, CellError::Ref, CellError::Name,
                                  CellError::Num, CellError::NA, CellError::GettingData}) {
        if (text == errorCodeText(quint8(error)))
            return CellValue::fromError(error);
    }
    return CellValue::fromError(CellError::NA);
}

} // namespace cotacao::sheet
