/*
 * Reads an OpenDocument spreadsheet's first table into a Workbook of one sheet in a single forward
 * pass. readOds gathers the number styles of styles.xml and then of content.xml, and stops at the
 * first table. TableReader takes over the same reader there, walks the column and row elements and
 * hands each value that is not empty to SheetFiller. The XmlPart is shared and moves forward, so
 * attributes must be read before an element's content. Styles must also be complete before the
 * first cell, because cells are given their XF numbers as they are read.
 */
#include "OdsReader.h"

#include "OdsNumberStyles.h"
#include "SheetFiller.h"
#include "XmlPart.h"

#include "data/Error.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace cotacao::sheet {

namespace {

const QString MimeType = QStringLiteral("mimetype");
const QString Content = QStringLiteral("content.xml");
const QString Styles = QStringLiteral("styles.xml");
const QByteArray SpreadsheetMime = "application/vnd.oasis.opendocument.spreadsheet";
const QString OfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString TableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString TextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
constexpr qint64 MaxColumns = 0x4000;
const QString CalcExtNs = QStringLiteral("urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0");

// A missing attribute means the element stands once. A text such as "abc", "0" or "-2" goes to
// fail with the message, while "3" gives 3.
qint64 repeatCount(const XmlPart &xml, QStringView attribute)
{
    const QString text = xml.attribute(TableNs, attribute);
    if (text.isEmpty())
        return 1;
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    if (!ok || count < 1)
        xml.fail(QStringLiteral("repetição inválida: \"%1\"").arg(text));
    return count;
}

// The paragraphs of a cell, one line each, with ODF's encoded blanks, tabs and breaks; notes
// on the cell are left out.
QString cellText(XmlPart &xml)
{
    QString text;
    bool firstParagraph = true;
    int paragraphDepth = -1; // blanks between the paragraphs are no text
    const int level = xml.depth();
    while (xml.depth() >= level) {
        const QXmlStreamReader::TokenType token = xml.next();
        // With a paragraph at depth 6, the end of a span inside it leaves depth 6 and text still
        // counts; the paragraph's own end leaves 5, and characters are ignored until the next one
        // starts.
        if (token == QXmlStreamReader::EndElement && xml.depth() < paragraphDepth)
            paragraphDepth = -1;
        if (token == QXmlStreamReader::Characters && paragraphDepth >= 0) {
            text += xml.xml().text();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.xml().name();
        if (name == u"annotation") {
            // Reading the note to its end here keeps its own paragraphs from reaching the branch
            // below and joining the cell's text.
            xml.elementText();
        } else if (name == u"p") {
            // The break goes before each paragraph but the first, so an empty paragraph in the
            // middle still gives its line: "a", "", "b" becomes "a\n\nb".
            if (!firstParagraph)
                text += u'\n';
            firstParagraph = false;
            paragraphDepth = xml.depth();
        } else if (name == u"s") {
            const QString c = xml.attribute(TextNs, u"c");
            // The count is held between 1 and 1024: "5000" gives 1024 blanks, and a count that is
            // no number converts to 0 and gives one.
            text += QString(c.isEmpty() ? 1 : qBound(1, c.toInt(), 1024), u' ');
        } else if (name == u"tab") {
            text += u'\t';
        } else if (name == u"line-break") {
            text += u'\n';
        }
    }
    return text;
}

// The value of the cell the reader is at; it has read the cell to its end afterwards.
CellValue cellValue(XmlPart &xml)
{
    // All attributes are copied first because cellText moves the reader off the cell's start tag.
    const QString type = xml.attribute(OfficeNs, u"value-type");
    const QString extType = xml.attribute(CalcExtNs, u"value-type");
    const QString number = xml.attribute(OfficeNs, u"value");
    const QString boolean = xml.attribute(OfficeNs, u"boolean-value");
    const QString date = xml.attribute(OfficeNs, u"date-value");
    const QString time = xml.attribute(OfficeNs, u"time-value");
    const QString string = xml.attribute(OfficeNs, u"string-value");
    const QString text = cellText(xml);
    // This test comes before the ordinary type, so a cell marked as an error becomes an error
    // value from its shown text whatever its office type says.
    if (extType == u"error")
        return errorValueOf(text);
    if (type == u"float" || type == u"percentage" || type == u"currency") {
        bool ok = false;
        // The number comes from the value attribute, not from the shown text, and is parsed in the
        // C locale with "." for decimals.
        const double value = QLocale::c().toDouble(number, &ok);
        if (!ok)
            xml.fail(QStringLiteral("número inválido: \"%1\"").arg(number));
        return CellValue::fromNumber(value);
    }
    if (type == u"boolean")
        return CellValue::fromBool(boolean == u"true");
    // The shown text wins; the attribute's raw date or time is used only when the cell shows none.
    if (type == u"date" || type == u"time")
        return CellValue::fromText(text.isEmpty() ? (type == u"date" ? date : time) : text);
    if (type == u"string")
        return CellValue::fromText(string.isEmpty() ? text : string);
    // A cell without a known type counts as empty even if it has text; readRow then stores nothing
    // for it and only moves the column on.
    return CellValue();
}

// The cell style a column gives its cells without one of their own, over a run of columns.
struct ColumnStyle
{
    qint64 first;
    qint64 count;
    QString cellStyle;
};

// Walks one table from its start tag. Columns and rows are numbered from 1, and a position is
// tracked by adding up the repeat counts, since the elements are numbered only by their order.
// Column elements must come before the rows that use their styles.
class TableReader final
{
public:
    TableReader(XmlPart &xml, SheetFiller &filler, OdsNumberStyles &styles, FormatTable &formats)
        : m_xml(xml)
        , m_filler(filler)
        , m_styles(styles)
        , m_formats(formats)
    {
    }

    // Rows and columns are taken at whatever depth they occur, so those wrapped in group or header
    // elements are found too.
    void read()
    {
        const int tableDepth = m_xml.depth();
        while (m_xml.next() != QXmlStreamReader::EndDocument && m_xml.depth() >= tableDepth) {
            if (m_xml.xml().tokenType() != QXmlStreamReader::StartElement)
                continue;
            if (m_xml.xml().name() == u"table-column") {
                addColumns();
            } else if (m_xml.xml().name() == u"table-row") {
                // Both row attributes are read before readRow leaves the start tag; m_row moves on
                // only afterwards, as putRepeated counts from it.
                const qint64 repeat = repeatCount(m_xml, u"number-rows-repeated");
                readRow(repeat, m_xml.attribute(TableNs, u"default-cell-style-name"));
                m_row += repeat;
            }
        }
    }

private:
    void addColumns()
    {
        const qint64 count = repeatCount(m_xml, u"number-columns-repeated");
        const QString style = m_xml.attribute(TableNs, u"default-cell-style-name");
        // Columns beyond the sheet's hold no cell: they need no entry.
        if (!style.isEmpty() && m_nextColumn <= MaxColumns)
            m_columns.push_back({m_nextColumn, count, style});
        // The step is capped at 16384, which is enough to pass the last column: from column 1 the
        // next is then at most 16385, and no later run is stored.
        m_nextColumn += std::min(count, MaxColumns);
    }

    // Finds the last run starting at or before `column`, then checks that it reaches that far.
    // With runs of 3 columns from 1 and 2 from 6, column 4 finds the first run, but 4 is not below
    // 1 + 3, so it has no style. The binary search needs m_columns in ascending order, which
    // addColumns keeps.
    QString columnStyle(qint64 column) const
    {
        const auto after = std::upper_bound(m_columns.begin(), m_columns.end(), column,
                                            [](qint64 c, const ColumnStyle &s) { return c < s.first; });
        if (after == m_columns.begin())
            return QString();
        const ColumnStyle &style = *(after - 1);
        return column < style.first + style.count ? style.cellStyle : QString();
    }

    // The cells of one row, put in each of the rows it repeats into.
    void readRow(qint64 repeat, const QString &rowStyle)
    {
        const int rowDepth = m_xml.depth();
        qint64 column = 1;
        while (m_xml.next() != QXmlStreamReader::EndDocument && m_xml.depth() >= rowDepth) {
            // Only direct children of the row are its cells; anything deeper is passed over.
            if (m_xml.xml().tokenType() != QXmlStreamReader::StartElement || m_xml.depth() != rowDepth + 1)
                continue;
            const QStringView name = m_xml.xml().name();
            // Covered cells are read like others: they take up columns, so skipping them would
            // shift the cells after them to the left.
            if (name != u"table-cell" && name != u"covered-table-cell") {
                m_xml.elementText();
                continue;
            }
            const qint64 columns = repeatCount(m_xml, u"number-columns-repeated");
            const QString cellStyle = m_xml.attribute(TableNs, u"style-name");
            const CellValue value = cellValue(m_xml);
            if (!value.isEmpty())
                putRepeated(value, cellStyle.isEmpty() ? rowStyle : cellStyle, column, columns, repeat);
            column += columns;
        }
    }

    // The style order is cell, row, column. The column's style is looked up inside the outer loop
    // because a repeated cell may span columns with different styles; the XF number found is then
    // used for all the repeated rows. Values other than numbers take XF 0.
    void putRepeated(const CellValue &value, const QString &style, qint64 column, qint64 columns, qint64 rows)
    {
        for (qint64 c = 0; c < columns; ++c) {
            const quint16 xf = value.kind != CellKind::Number
                                 ? 0
                                 : m_styles.xfOf(style.isEmpty() ? columnStyle(column + c) : style, m_formats, m_xml);
            for (qint64 r = 0; r < rows; ++r)
                m_filler.put(m_row + r, column + c, xf, value);
        }
    }

    XmlPart &m_xml;
    SheetFiller &m_filler;
    OdsNumberStyles &m_styles;
    FormatTable &m_formats;
    std::vector<ColumnStyle> m_columns; // in column order
    qint64 m_nextColumn = 1;
    qint64 m_row = 1;
};

// The styles of a part up to the spreadsheet's first table: those of styles.xml, the automatic
// ones of content.xml. True when the reader stopped at that table.
bool readStylesUpToTable(XmlPart &xml, OdsNumberStyles &styles)
{
    int spreadsheetDepth = 0;
    while (xml.next() != QXmlStreamReader::EndDocument) {
        if (xml.xml().tokenType() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.xml().name();
        if (name == u"styles" || name == u"automatic-styles")
            styles.read(xml);
        else if (name == u"spreadsheet" && spreadsheetDepth == 0)
            spreadsheetDepth = xml.depth();
        else if (name == u"table" && spreadsheetDepth > 0 && xml.depth() > spreadsheetDepth)
            return true;
    }
    return false;
}

} // namespace

// The entry must equal the type exactly apart from blanks around it, so a longer type that merely
// starts the same way is refused.
bool isOds(ZipArchive &archive)
{
    return archive.contains(MimeType) && archive.contains(Content)
        && archive.readAll(MimeType, 256).trimmed() == SpreadsheetMime;
}

Workbook readOds(ZipArchive &archive)
{
    OdsNumberStyles styles;
    // Both parts feed the same `styles`, so that a cell style in content.xml can name a parent
    // defined in styles.xml.
    if (archive.contains(Styles)) {
        XmlPart xml(archive, Styles);
        readStylesUpToTable(xml, styles);
    }
    XmlPart xml(archive, Content);
    if (!readStylesUpToTable(xml, styles))
        xml.fail(QStringLiteral("o documento não tem planilha"));
    // The sheet and the TableReader share this table: the XF numbers stored in the cells refer to
    // the formats that xfOf adds to it.
    auto formats = std::make_shared<FormatTable>();
    Sheet sheet(xml.attribute(TableNs, u"name"), formats);
    SheetFiller filler(sheet);
    TableReader(xml, filler, styles, *formats).read();
    // Comes after the last cell is put and before the sheet is moved into the workbook.
    sheet.finish();
    std::vector<Sheet> sheets;
    sheets.push_back(std::move(sheet));
    return Workbook(std::move(sheets));
}

} // namespace cotacao::sheet
