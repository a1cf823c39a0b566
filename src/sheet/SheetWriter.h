#pragma once

#include "CellValue.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace cotacao::sheet {

// A cell to write: its value and, optionally, an Excel number format code such as "0.00".
struct WriteCell
{
    WriteCell() = default;
    WriteCell(CellValue cellValue, QString format = QString()); // implicit: rows read naturally

    CellValue value;
    QString numberFormat;
};

using WriteRow = QList<WriteCell>;

// Writes a one-sheet Excel 97-2003 workbook (BIFF8 in a compound file). Rows are appended
// from row 1 down; the cells of a row from column A right. Empty cells are left out.
class SheetWriter final
{
public:
    explicit SheetWriter(QString sheetName = QStringLiteral("Planilha1"));

    void appendRow(WriteRow row);
    qsizetype rowCount() const { return m_rows.size(); }

    // The whole .xls file. Throws cotacao::Error when the rows exceed what the format holds.
    QByteArray workbook() const;
    // Writes the file in place of `path` atomically: a failed write leaves no half file.
    void save(const QString &path) const;

private:
    QString m_sheetName;
    QList<WriteRow> m_rows;
};

QByteArray writeWorkbook(const QList<WriteRow> &rows, const QString &sheetName = QStringLiteral("Planilha1"));
void writeWorkbookFile(const QString &path, const QList<WriteRow> &rows,
                       const QString &sheetName = QStringLiteral("Planilha1"));

// Replaces `path` by `data` through a temporary file; throws cotacao::Error on failure.
void saveFileAtomically(const QString &path, const QByteArray &data);

} // namespace cotacao::sheet
