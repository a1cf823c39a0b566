#pragma once

#include "Workbook.h"
#include "XmlPart.h"

#include <QHash>
#include <QList>
#include <QString>

namespace cotacao::sheet {

// The number styles of an OpenDocument spreadsheet as Excel format codes, so that a cell's
// displayed text comes from NumberFormat as in .xls and .xlsx: number, percentage, currency,
// scientific and fraction styles, with their maps for negative numbers and zero, and the cell
// styles that name them, directly or through a parent. Dates and times are not translated: the
// reader keeps the text the file shows for them.
class OdsNumberStyles final
{
public:
    // Reads the styles inside the element the reader is at (office:styles or
    // office:automatic-styles), up to its end.
    void read(XmlPart &xml);
    // The format code of a cell style; empty (General) for one without a number style.
    QString formatCodeOf(const QString &cellStyle) const;
    // The XF number of a cell style in `table`, which gets it the first time it is asked for:
    // 0 (General) when the style shows numbers as they are. Throws cotacao::Error beyond the
    // XF numbers a sheet holds.
    quint16 xfOf(const QString &cellStyle, FormatTable &table, const XmlPart &xml);

private:
    struct Map
    {
        QString condition;
        QString style;
    };
    struct DataStyle
    {
        QString code;
        QList<Map> maps;
    };
    struct CellStyle
    {
        QString dataStyle;
        QString parent;
    };

    void readDataStyle(XmlPart &xml, bool percentage);
    QString codeOfDataStyle(const QString &name) const;

    QHash<QString, DataStyle> m_dataStyles;
    QHash<QString, CellStyle> m_cellStyles;
    QHash<QString, quint16> m_xfs;
};

} // namespace cotacao::sheet
