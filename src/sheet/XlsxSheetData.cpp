/*
 * Reads the shared strings and the cells of an .xlsx worksheet by scanning the XML forward,
 * without building a tree. Numbers and references are first tried in their plain byte forms and
 * fall back on Qt's conversions. The reader tracks the current row and column, because a row or
 * cell may leave its position out, and passes each value to a SheetFiller. Shared strings must be
 * loaded before the cells, which name them by index; finishing the Sheet is left to the caller.
 */
#include "XlsxSheetData.h"

#include "SheetFiller.h"
#include "XmlScanner.h"

#include <QLocale>

#include <algorithm>
#include <charconv>

namespace cotacao::sheet {

namespace {

using Token = XmlScanner::Token;

// "_x000D_" stands for a character XML cannot hold as it is.
QString unescapeXstring(const QString &text)
{
    if (!text.contains(QStringLiteral("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool ok = false;
        // An escape takes 7 characters, so the length test guards text[i + 6]. "_x005F_x000D_"
        // gives "_x000D_": the first escape yields "_", the loop goes on at "x", and the rest no
        // longer matches.
        const uint code = i + 7 <= text.size() && text[i] == u'_' && text[i + 1] == u'x' && text[i + 6] == u'_'
                            ? QStringView(text).mid(i + 2, 4).toUInt(&ok, 16)
                            : 0;
        if (ok) {
            out += QChar(char16_t(code));
            i += 6;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text of a shared or inline string (<si>, <is>): its runs, without phonetic hints.
QString richText(XmlScanner &xml)
{
    QString text;
    // The scanner must stand on the element's start tag; the loop ends when the depth falls below
    // that level, at the closing tag.
    const int level = xml.depth();
    while (xml.depth() >= level) {
        if (xml.next() != Token::StartElement)
            continue;
        if (xml.name() == "t")
            text += QString::fromUtf8(xml.elementText());
        else if (xml.name() == "rPh")
            xml.elementText();
    }
    return unescapeXstring(text);
}

// The cells' numbers and positions come in their plain forms from the bytes; anything else
// (a sign, blanks, more digits) goes through Qt's conversions, which decide as they always did.
qint64 plainNumber(QByteArrayView text)
{
    // Nine digits fit without an overflow check. -1 means "not in plain form", not "invalid":
    // callers then try the slower conversion.
    if (text.isEmpty() || text.size() > 9)
        return -1;
    qint64 n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

QString textOf(QByteArrayView utf8)
{
    return QString::fromUtf8(utf8);
}

// "B12" as column 2, row 12; false for anything else.
bool parseReferenceText(QStringView ref, qint64 &row, qint64 &column)
{
    qsizetype i = 0;
    qint64 c = 0;
    // "AB" is 1 * 26 + 2 = 28. The loop stops once c passes 0x4000, so a long run of letters
    // cannot overflow it; any letters left over make the row conversion fail.
    for (; i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z' && c <= 0x4000; ++i)
        c = c * 26 + (ref[i].unicode() - u'A' + 1);
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const qint64 r = ref.mid(i).toLongLong(&ok);
    if (!ok || r < 1 || ref[i] == u'+' || ref[i] == u'-')
        return false;
    row = r;
    column = c;
    return true;
}

// Fast path for up to three letters and nine digits. Anything else, row 0 included, goes to
// parseReferenceText(), which has the final say; row and column are written on success only.
bool parseReference(QByteArrayView ref, qint64 &row, qint64 &column)
{
    qsizetype letters = 0;
    qint64 c = 0;
    for (; letters < ref.size() && letters < 3 && ref[letters] >= 'A' && ref[letters] <= 'Z'; ++letters)
        c = c * 26 + (ref[letters] - 'A' + 1);
    const qint64 r = letters > 0 ? plainNumber(ref.sliced(letters)) : -1;
    if (r < 1)
        return parseReferenceText(textOf(ref), row, column);
    row = r;
    column = c;
    return true;
}

bool isBlank(QByteArrayView text)
{
    const QByteArrayView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    // The byte trim knows ASCII blanks only. Text with bytes from 0x80 up is decoded, since it may
    // consist of other blanks, such as no-break spaces.
    return std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return uchar(c) >= 0x80; })
        && textOf(trimmed).trimmed().isEmpty();
}

// Keeps out words such as "inf" and "nan", which from_chars() would accept.
bool isPlainDecimal(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+';
    });
}

double numberOf(QByteArrayView text, bool &ok)
{
    const QByteArrayView plain = text.trimmed();
    if (isPlainDecimal(plain)) {
        double value = 0;
        const auto [end, error] = std::from_chars(plain.begin(), plain.end(), value);
        // The whole text must be used up: "1-2" stops after the 1 and goes to QLocale's
        // conversion, as do a leading plus and an out-of-range number.
        if (error == std::errc() && end == plain.end()) {
            ok = true;
            return value;
        }
    }
    return QLocale::c().toDouble(textOf(text).trimmed(), &ok);
}

// The value types of a cell's t attribute; anything unknown reads as a number, but unlike
// one without a type a blank value of it is refused.
enum class CellType { Number, SharedString, InlineString, String, Bool, Error, Other };

CellType cellTypeOf(QByteArrayView t)
{
    if (t.isEmpty() || t == "n")
        return CellType::Number;
    if (t == "s")
        return CellType::SharedString;
    if (t == "inlineStr")
        return CellType::InlineString;
    if (t == "str" || t == "d")
        return CellType::String;
    if (t == "b")
        return CellType::Bool;
    if (t == "e")
        return CellType::Error;
    return CellType::Other;
}

// The cells a <dimension ref="A1:G10001"> spans, at most `bound`; 0 for a range that is not one.
qint64 cellsInDimension(QByteArrayView ref, qint64 bound)
{
    const qsizetype colon = ref.indexOf(':');
    const QByteArrayView first = colon < 0 ? ref : ref.first(colon);
    const QByteArrayView last = colon < 0 ? ref : ref.sliced(colon + 1);
    qint64 firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
    if (!parseReference(first, firstRow, firstColumn) || !parseReference(last, lastRow, lastColumn) || lastRow < firstRow
        || lastColumn < firstColumn)
        return 0;
    // Each side is capped before multiplying, so a huge claimed range cannot make a huge product.
    // A1:G10001 gives 10001 * 7 = 70007 cells, or bound if that is less.
    const qint64 rows = std::min(lastRow - firstRow + 1, bound);
    return std::min(rows * std::min(lastColumn - firstColumn + 1, bound), bound);
}

// The fewest bytes of XML a cell with a value takes (<c><v>1</v></c>): what bounds the cells a
// part can hold, whatever its dimension claims.
constexpr qint64 MinCellBytes = 15;

class WorksheetReader final
{
public:
    WorksheetReader(XmlScanner &xml, SheetFiller &filler, const std::vector<QString> &strings, qint64 partSize)
        : m_xml(xml)
        , m_filler(filler)
        , m_strings(strings)
        , m_partSize(partSize)
    {
    }

    void read()
    {
        for (Token token = m_xml.next(); token != Token::EndDocument; token = m_xml.next()) {
            if (token != Token::StartElement)
                continue;
            if (m_xml.name() == "row")
                readRow();
            else if (m_xml.name() == "dimension" && m_row == 0)
                m_filler.expect(cellsInDimension(m_xml.attribute("ref"), m_partSize / MinCellBytes));
        }
    }

private:
    void readRow()
    {
        const QByteArrayView r = m_xml.attribute("r");
        // A row without a number follows the previous one. The column restarts at 0, so a first
        // cell without a reference lands in column 1.
        m_row = r.isEmpty() ? m_row + 1 : rowNumber(r);
        m_column = 0;
        const int rowDepth = m_xml.depth();
        while (m_xml.nextElement("c", rowDepth))
            readCell();
    }

    qint64 rowNumber(QByteArrayView text) const
    {
        qint64 n = plainNumber(text);
        bool ok = n >= 0;
        if (!ok)
            n = textOf(text).toLongLong(&ok);
        if (!ok || n < 1)
            m_xml.fail(QStringLiteral("número de linha inválido: \"%1\"").arg(textOf(text)));
        return n;
    }

    quint16 styleOf(QByteArrayView style) const
    {
        // A cell without a style uses format 0; any other number must fit the 16-bit XF number
        // that Sheet stores.
        if (style.isEmpty())
            return 0;
        qint64 xf = plainNumber(style);
        bool ok = xf >= 0;
        if (!ok)
            xf = textOf(style).toUInt(&ok);
        if (!ok || xf > 0xFFFF)
            m_xml.fail(QStringLiteral("estilo de célula inválido: \"%1\"").arg(textOf(style)));
        return quint16(xf);
    }

    void readCell()
    {
        const QByteArrayView ref = m_xml.attribute("r");
        qint64 row = m_row;
        qint64 column = m_column + 1;
        if (!ref.isEmpty() && !parseReference(ref, row, column))
            m_xml.fail(QStringLiteral("referência de célula inválida: \"%1\"").arg(textOf(ref)));
        // A reference overrides both counters, and they are kept for what follows: after "B2", a
        // cell without a reference is C2.
        m_row = row;
        m_column = column;
        const CellType type = cellTypeOf(m_xml.attribute("t"));
        const quint16 xf = styleOf(m_xml.attribute("s"));
        m_value.clear();
        QString inlineText;
        bool hasValue = false;
        const int cellDepth = m_xml.depth();
        while (m_xml.depth() >= cellDepth) {
            if (m_xml.next() != Token::StartElement)
                continue;
            if (m_xml.name() == "v") {
                const QByteArrayView value = m_xml.elementText();
                // The value is copied because the loop moves the scanner on before valueOf() uses
                // it.
                m_value.assign(value.data(), size_t(value.size()));
                hasValue = true;
            } else if (m_xml.name() == "is") {
                inlineText = richText(m_xml);
                hasValue = true;
            } else {
                m_xml.elementText(); // the formula and the like: the cached value is what counts
            }
        }
        // Cells with just a style are not put, and neither is a blank value in a cell without a
        // type or of type "n". A blank value of an unknown type goes on to valueOf() and fails
        // there.
        if (hasValue && !(type == CellType::Number && isBlank(m_value)))
            m_filler.put(row, column, xf, valueOf(type, m_value, inlineText));
    }

    // Shared and inline text was already unescaped by richText(), so only the direct text of a
    // string cell is unescaped here. Number and Other share the conversion after the switch.
    CellValue valueOf(CellType type, QByteArrayView value, const QString &inlineText) const
    {
        switch (type) {
        case CellType::SharedString:
            return sharedString(value);
        case CellType::InlineString:
            return CellValue::fromText(inlineText);
        case CellType::String:
            return CellValue::fromText(unescapeXstring(textOf(value)));
        case CellType::Bool: {
            const QString v = textOf(value).trimmed();
            return CellValue::fromBool(v == u"1" || v == u"true");
        }
        case CellType::Error:
            return errorValueOf(textOf(value).trimmed());
        case CellType::Number:
        case CellType::Other:
            break;
        }
        bool ok = false;
        const double number = numberOf(value, ok);
        if (!ok)
            m_xml.fail(QStringLiteral("número inválido: \"%1\"").arg(textOf(value)));
        return CellValue::fromNumber(number);
    }

    CellValue sharedString(QByteArrayView value) const
    {
        qint64 plain = plainNumber(value.trimmed());
        bool ok = plain >= 0;
        const qulonglong index = ok ? qulonglong(plain) : textOf(value).trimmed().toULongLong(&ok);
        // Indexes start at 0, so one equal to the table's size is refused; the access below relies
        // on fail() not returning.
        if (!ok || index >= m_strings.size())
            m_xml.fail(QStringLiteral("índice de texto compartilhado fora do intervalo: \"%1\"").arg(textOf(value)));
        return CellValue::fromText(m_strings[size_t(index)]);
    }

    XmlScanner &m_xml;
    SheetFiller &m_filler;
    const std::vector<QString> &m_strings;
    qint64 m_partSize;
    std::string m_value; // kept between cells for its capacity
    // Stays 0 until the first row is read, which is how read() accepts a dimension only before the
    // rows.
    qint64 m_row = 0;
    qint64 m_column = 0;
};

} // namespace

std::vector<QString> readSharedStrings(ZipArchive &archive, const QString &part)
{
    std::vector<QString> strings;
    if (part.isEmpty())
        return strings;
    XmlScanner xml(archive, part);
    // One entry per si element, empty ones included, so that positions match the indexes in the
    // cells.
    while (xml.nextElement("si", 0))
        strings.push_back(richText(xml));
    return strings;
}

void readWorksheetCells(ZipArchive &archive, const QString &part, const std::vector<QString> &strings, Sheet &sheet)
{
    XmlScanner xml(archive, part);
    SheetFiller filler(sheet);
    WorksheetReader(xml, filler, strings, archive.declaredSize(part)).read();
}

} // namespace cotacao::sheet
