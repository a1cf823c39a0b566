/*
 * Translates the number styles of an OpenDocument spreadsheet into Excel format codes and
 * registers them in a FormatTable. read stores the cell styles and data styles by name without
 * resolving them, so a style may refer to one that comes later in the file. xfOf does the
 * resolving: formatCodeOf climbs from the cell style to a data style, and codeOfDataStyle joins
 * its code with those of its maps. Since xfOf remembers its results, the styles have to be read
 * before it is first called.
 */
#include "OdsNumberStyles.h"

#include <QStringList>

namespace cotacao::sheet {

namespace {

const QString NumberNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");
const QString StyleNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
// Bounds the placeholder runs built from the digit counts in the file.
constexpr int MaxDigits = 30;
// Ends the climb when styles name each other as parents in a circle.
constexpr int MaxParents = 16;
constexpr quint16 FirstCustomFormat = 164; // the numbers before it are Excel's built-in formats

int digitsAttribute(const XmlPart &xml, QStringView name, int fallback)
{
    bool ok = false;
    const int n = xml.attribute(NumberNs, name).toInt(&ok);
    // A number in the file is brought to 0 or more, so a fallback of -1 can only mean that the
    // attribute is missing or not a number.
    return ok ? qBound(0, n, MaxDigits) : fallback;
}

// "0", "#,##0", "00,000": at least `digits` shown, grouped by thousands if asked.
QString integerCode(int digits, bool grouping)
{
    if (!grouping)
        return digits == 0 ? QStringLiteral("#") : QString(digits, u'0');
    // Grouping needs at least four placeholders to hold its comma: 1 digit gives "###0" and then
    // "#,##0", while 5 digits give "00,000". One comma is enough, since it turns grouping on for
    // the whole number.
    QString code = QString(qMax(digits, 4) - digits, u'#') + QString(digits, u'0');
    code.insert(code.size() - 3, u',');
    return code;
}

QString decimalsCode(int decimals, int shownAlways)
{
    // 3 decimals with 1 shown in every case give ".0##". shownAlways must not exceed decimals,
    // which qMin in numberCode ensures.
    return decimals == 0 ? QString() : u'.' + QString(shownAlways, u'0') + QString(decimals - shownAlways, u'#');
}

// <number:number>: without decimal places it is LibreOffice's "Standard", Excel's General.
QString numberCode(const XmlPart &xml)
{
    const int decimals = digitsAttribute(xml, u"decimal-places", -1);
    if (decimals < 0)
        return QStringLiteral("General");
    // Without a minimum, each decimal place is shown even when it is zero.
    const int shownAlways = qMin(decimals, digitsAttribute(xml, u"min-decimal-places", decimals));
    QString code = integerCode(digitsAttribute(xml, u"min-integer-digits", 0),
                               xml.attribute(NumberNs, u"grouping") == u"true")
                 + decimalsCode(decimals, shownAlways);
    // A display factor of 1000 per comma after the digits, as in Excel.
    for (double factor = xml.attribute(NumberNs, u"display-factor").toDouble(); factor >= 1000; factor /= 1000)
        code += u',';
    return code;
}

QString scientificCode(const XmlPart &xml)
{
    // With 2 decimals and nothing else given, the code is "0.00E+00".
    const int decimals = digitsAttribute(xml, u"decimal-places", 0);
    return integerCode(qMax(1, digitsAttribute(xml, u"min-integer-digits", 1)), false) + decimalsCode(decimals, decimals)
         + QStringLiteral("E+") + QString(qMax(1, digitsAttribute(xml, u"min-exponent-digits", 2)), u'0');
}

QString fractionCode(const XmlPart &xml)
{
    // A missing attribute means no whole part, as in "?/?"; a 0 means an optional one, as in "#
    // ?/?".
    const int integers = digitsAttribute(xml, u"min-integer-digits", -1);
    const int numerator = qMax(1, digitsAttribute(xml, u"min-numerator-digits", 1));
    const QString denominator = xml.attribute(NumberNs, u"denominator-value");
    bool fixed = false;
    const int fixedDenominator = denominator.toInt(&fixed);
    return (integers >= 0 ? integerCode(integers, false) + u' ' : QString()) + QString(numerator, u'?') + u'/'
         + (fixed && fixedDenominator > 0 ? QString::number(fixedDenominator)
                                          : QString(qMax(1, digitsAttribute(xml, u"min-denominator-digits", 1)), u'?'));
}

// Text shown as it stands; in a percentage style its '%' is the one that scales the number.
QString literalCode(const QString &text, bool percentage)
{
    QStringList parts;
    for (const QString &piece : percentage ? text.split(u'%') : QStringList{text}) {
        QString quoted;
        for (const QChar c : piece)
            quoted += u'\\' + QString(c);
        parts.append(quoted);
    }
    return parts.join(u'%');
}

} // namespace

void OdsNumberStyles::read(XmlPart &xml)
{
    const int level = xml.depth();
    // Takes direct children alone and ends once the depth falls below where it began. The reader
    // must stand at the element that holds the styles.
    while (xml.next() != QXmlStreamReader::EndDocument && xml.depth() >= level) {
        if (xml.xml().tokenType() != QXmlStreamReader::StartElement || xml.depth() != level + 1)
            continue;
        const QStringView name = xml.xml().name();
        if (name == u"number-style" || name == u"currency-style" || name == u"percentage-style") {
            readDataStyle(xml, name == u"percentage-style");
        } else if (name == u"style" && xml.attribute(StyleNs, u"family") == u"table-cell") {
            m_cellStyles.insert(xml.attribute(StyleNs, u"name"),
                                {xml.attribute(StyleNs, u"data-style-name"), xml.attribute(StyleNs, u"parent-style-name")});
        }
    }
}

void OdsNumberStyles::readDataStyle(XmlPart &xml, bool percentage)
{
    // The name has to be taken before the loop, because next() moves the reader off the start tag
    // and its attributes.
    const QString name = xml.attribute(StyleNs, u"name");
    DataStyle style;
    const int level = xml.depth();
    while (xml.next() != QXmlStreamReader::EndDocument && xml.depth() >= level) {
        if (xml.xml().tokenType() != QXmlStreamReader::StartElement || xml.depth() != level + 1)
            continue;
        const QStringView element = xml.xml().name();
        if (element == u"number")
            style.code += numberCode(xml);
        else if (element == u"scientific-number")
            style.code += scientificCode(xml);
        else if (element == u"fraction")
            style.code += fractionCode(xml);
        else if (element == u"text" || element == u"currency-symbol")
            style.code += literalCode(xml.elementText(), percentage && element == u"text");
        else if (element == u"map")
            style.maps.append(
                {xml.attribute(StyleNs, u"condition").remove(u' '), xml.attribute(StyleNs, u"apply-style-name")});
    }
    m_dataStyles.insert(name, style);
}

// A style's own code and those its maps apply by the sign, as Excel's sections: positive;
// negative; zero, the style's own code where no map applies. Maps on other conditions are
// left out.
QString OdsNumberStyles::codeOfDataStyle(const QString &name) const
{
    const auto it = m_dataStyles.constFind(name);
    if (it == m_dataStyles.constEnd())
        return QString();
    QString positive;
    QString negative;
    QString zero;
    bool zeroApart = false;
    for (const Map &map : it->maps) {
        // Takes the mapped style's own code and not its maps, so maps do not nest. An unknown
        // style gives an empty code, which counts as no map.
        const QString code = m_dataStyles.value(map.style).code;
        if (map.condition == u"value()>=0" || map.condition == u"value()>0")
            positive = code;
        else if (map.condition == u"value()<0")
            negative = code;
        else if (map.condition == u"value()=0")
            zero = code;
        // With "value()>=0", zero belongs to the positive section, as in a code of two sections.
        // "value()>0" and "value()=0" set it apart and need a third.
        zeroApart = zeroApart || map.condition == u"value()>0" || map.condition == u"value()=0";
    }
    const QString &own = it->code;
    // General becomes the empty code, so xfOf adds no entry for it.
    if (positive.isEmpty() && negative.isEmpty() && zero.isEmpty())
        return own == u"General" ? QString() : own;
    // A style with its own code "\-0" and a map to "0" for "value()>=0" gives "0;\-0". The second
    // section has to bring its own minus, since the formatter adds none there.
    const QString sections = (positive.isEmpty() ? own : positive) + u';' + (negative.isEmpty() ? own : negative);
    return zeroApart ? sections + u';' + (zero.isEmpty() ? own : zero) : sections;
}

QString OdsNumberStyles::formatCodeOf(const QString &cellStyle) const
{
    QString name = cellStyle;
    for (int i = 0; i < MaxParents && !name.isEmpty(); ++i) {
        const auto it = m_cellStyles.constFind(name);
        if (it == m_cellStyles.constEnd())
            return QString();
        // The nearest style with a data style decides, even when that data style gives no code;
        // its parents are then not asked.
        if (!it->dataStyle.isEmpty())
            return codeOfDataStyle(it->dataStyle);
        name = it->parent;
    }
    return QString();
}

quint16 OdsNumberStyles::xfOf(const QString &cellStyle, FormatTable &table, const XmlPart &xml)
{
    // The remembered numbers are positions in the table they were added to, so one object has to
    // be used with one table.
    const auto known = m_xfs.constFind(cellStyle);
    if (known != m_xfs.constEnd())
        return *known;
    const QString code = formatCodeOf(cellStyle);
    quint16 xf = 0;
    if (!code.isEmpty()) {
        // Entry 0 must exist before the first custom format, because 0 is also the answer for
        // styles without a code.
        if (table.xfFormats.empty())
            table.xfFormats.push_back(0); // XF 0: General
        // Checked before the casts below, where a larger number would wrap around in 16 bits.
        if (table.xfFormats.size() + FirstCustomFormat > 0xFFFF)
            xml.fail(QStringLiteral("formatos de célula demais"));
        xf = quint16(table.xfFormats.size());
        // Format numbers grow in step with the entries: the first custom format is entry 1 with
        // number 165, and its code is stored at index 165.
        const auto format = quint16(FirstCustomFormat + xf);
        table.customFormats.resize(size_t(format) + 1);
        table.customFormats[format] = code;
        table.xfFormats.push_back(format);
    }
    // A result of 0 is remembered too, so an unknown style is looked up once.
    m_xfs.insert(cellStyle, xf);
    return xf;
}

} // namespace cotacao::sheet
