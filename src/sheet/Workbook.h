#pragma once

#include "CellValue.h"
#include "DecimalText.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace cotacao::sheet {

// One cell as a reader sees it: 1-based position, value and displayed text.
struct Cell
{
    int row = 0;
    int column = 0;
    CellValue value;
    QString displayText;
};

// Number formats of a workbook, shared by its sheets: which format code each XF uses.
struct FormatTable
{
    std::vector<QString> customFormats; // indexed by FORMAT record number; empty where none
    std::vector<quint16> xfFormats;     // format number of each XF record, in order
    bool date1904 = false;

    QString formatCodeForXf(quint16 xf) const;
};

// A worksheet read from a file. Positions are 1-based, as in Excel (row 1, column 1 is A1).
class Sheet final
{
public:
    Sheet(QString name, std::shared_ptr<const FormatTable> formats);

    const QString &name() const { return m_name; }
    CellValue value(int row, int column) const;
    QString displayText(int row, int column) const;
    Cell cell(int row, int column) const;
    // Every cell that is not empty, row by row, left to right.
    QList<Cell> cells() const;
    // The last row and column holding a non-empty cell (0 for an empty sheet).
    int rowCount() const;
    int columnCount() const;
    // The decimal style the file itself gives its numbers written as text (a CSV's); none for
    // a workbook, whose text cells read by the user's regional format.
    const std::optional<DecimalStyle> &textDecimalStyle() const { return m_textDecimalStyle; }
    void setTextDecimalStyle(DecimalStyle style) { m_textDecimalStyle = style; }

    // Filling, used by the reader: 0-based positions, the XF record number, any order; a later
    // value for the same position replaces an earlier one. finish() must follow the last put.
    void put(quint16 row, quint16 column, quint16 xf, CellValue value);
    void finish();
    // Room for that many cells at once, when the reader knows about how many will come.
    void reserve(qsizetype cells);

private:
    struct Entry
    {
        quint32 key;
        quint16 xf;
        CellValue value;
    };
    const Entry *find(int row, int column) const;
    QString displayTextOf(const Entry &entry) const;

    QString m_name;
    std::shared_ptr<const FormatTable> m_formats;
    std::vector<Entry> m_entries;
    int m_columnCount = 0;
    std::optional<DecimalStyle> m_textDecimalStyle;
};

class Workbook final
{
public:
    explicit Workbook(std::vector<Sheet> sheets);

    // The worksheets in workbook order (chart and macro sheets are left out).
    const std::vector<Sheet> &sheets() const { return m_sheets; }
    // The first worksheet, the one the price import reads. Throws cotacao::Error when the
    // workbook has none. The reference lives as long as the Workbook: keep the Workbook in a
    // variable (readWorkbookFile(path).firstSheet() would dangle).
    const Sheet &firstSheet() const;

private:
    std::vector<Sheet> m_sheets;
};

} // namespace cotacao::sheet
