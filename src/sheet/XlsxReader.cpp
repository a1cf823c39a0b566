#include "XlsxReader.h"

#include "SheetFiller.h"
#include "XmlPart.h"

#include "data/Error.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <vector>

namespace cotacao::sheet {

namespace {

const QString RootRelations = QStringLiteral("_rels/.rels");
const QString DefaultWorkbook = QStringLiteral("xl/workbook.xml");
constexpr qsizetype MaxFormatNumber = 0xFFFF;
constexpr qsizetype MaxXfs = 0xFFFF;

struct Relation
{
    QString type;
    QString target;
};

// A part's name from a relation's target, as text: "../x" climbs within the archive only.
QString resolvePart(const QString &baseDir, const QString &target, const XmlPart &from)
{
    QStringList parts = target.startsWith(u'/') ? QStringList() : baseDir.split(u'/', Qt::SkipEmptyParts);
    for (const QString &segment : target.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == QStringLiteral("..")) {
            if (parts.isEmpty())
                from.fail(QStringLiteral("uma relação aponta para fora do arquivo"));
            parts.removeLast();
        } else if (segment != QStringLiteral(".")) {
            parts.append(segment);
        }
    }
    return parts.join(u'/');
}

QString directoryOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

QString relationsOf(const QString &part)
{
    const QString dir = directoryOf(part);
    const QString file = part.mid(part.lastIndexOf(u'/') + 1);
    return (dir.isEmpty() ? QString() : dir + u'/') + QStringLiteral("_rels/") + file + QStringLiteral(".rels");
}

QString relationId(const XmlPart &xml)
{
    for (const QXmlStreamAttribute &a : xml.xml().attributes()) {
        if (a.name() == u"id" && a.namespaceUri().endsWith(u"relationships"))
            return a.value().toString();
    }
    return {};
}

QHash<QString, Relation> readRelations(ZipArchive &archive, const QString &part)
{
    QHash<QString, Relation> relations;
    if (!archive.contains(part))
        return relations;
    XmlPart xml(archive, part);
    const QString base = directoryOf(directoryOf(part)); // the folder the _rels folder is in
    while (xml.nextElement(u"Relationship", 0)) {
        if (xml.attribute(u"TargetMode") == u"External")
            continue;
        relations.insert(xml.attribute(u"Id"), {xml.attribute(u"Type"), resolvePart(base, xml.attribute(u"Target"), xml)});
    }
    return relations;
}

QString relationOfType(const QHash<QString, Relation> &relations, QStringView typeEnd)
{
    for (const Relation &r : relations) {
        if (r.type.endsWith(typeEnd))
            return r.target;
    }
    return {};
}

// "_x000D_" stands for a character XML cannot hold as it is.
QString unescapeXstring(const QString &text)
{
    if (!text.contains(QStringLiteral("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool ok = false;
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
QString richText(XmlPart &xml)
{
    QString text;
    const int level = xml.depth();
    while (xml.depth() >= level) {
        if (xml.next() != QXmlStreamReader::StartElement)
            continue;
        if (xml.xml().name() == u"t")
            text += xml.elementText();
        else if (xml.xml().name() == u"rPh")
            xml.elementText();
    }
    return unescapeXstring(text);
}

struct WorkbookInfo
{
    QString sheetName;
    QString sheetPart;
    QString sharedStringsPart;
    QString stylesPart;
    bool date1904 = false;
};

WorkbookInfo readWorkbookPart(ZipArchive &archive)
{
    const QString workbook = relationOfType(readRelations(archive, RootRelations), u"/officeDocument");
    const QString workbookPart = workbook.isEmpty() ? DefaultWorkbook : workbook;
    const QHash<QString, Relation> relations = readRelations(archive, relationsOf(workbookPart));
    WorkbookInfo info;
    info.sharedStringsPart = relationOfType(relations, u"/sharedStrings");
    info.stylesPart = relationOfType(relations, u"/styles");
    XmlPart xml(archive, workbookPart);
    while (xml.next() != QXmlStreamReader::EndDocument) {
        if (xml.xml().tokenType() != QXmlStreamReader::StartElement)
            continue;
        if (xml.xml().name() == u"workbookPr") {
            const QString date1904 = xml.attribute(u"date1904");
            info.date1904 = date1904 == u"1" || date1904 == u"true";
        } else if (xml.xml().name() == u"sheet" && info.sheetPart.isEmpty()) {
            const Relation relation = relations.value(relationId(xml));
            if (relation.type.endsWith(u"/worksheet")) {
                info.sheetName = xml.attribute(u"name");
                info.sheetPart = relation.target;
            }
        }
    }
    if (info.sheetPart.isEmpty())
        xml.fail(QStringLiteral("a pasta de trabalho não tem planilha"));
    return info;
}

std::vector<QString> readSharedStrings(ZipArchive &archive, const QString &part)
{
    std::vector<QString> strings;
    if (part.isEmpty())
        return strings;
    XmlPart xml(archive, part);
    while (xml.nextElement(u"si", 0))
        strings.push_back(richText(xml));
    return strings;
}

quint16 numberFormatId(const XmlPart &xml, qsizetype max)
{
    bool ok = false;
    const uint number = xml.attribute(u"numFmtId").toUInt(&ok);
    if (!ok || number > uint(max))
        xml.fail(QStringLiteral("número de formato inválido"));
    return quint16(number);
}

std::shared_ptr<FormatTable> readStyles(ZipArchive &archive, const QString &part, bool date1904)
{
    auto formats = std::make_shared<FormatTable>();
    formats->date1904 = date1904;
    if (part.isEmpty())
        return formats;
    XmlPart xml(archive, part);
    int cellXfsDepth = -1;
    while (xml.next() != QXmlStreamReader::EndDocument) {
        const auto token = xml.xml().tokenType();
        if (token == QXmlStreamReader::EndElement && xml.depth() < cellXfsDepth)
            cellXfsDepth = -1;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.xml().name();
        if (name == u"cellXfs") {
            cellXfsDepth = xml.depth();
        } else if (name == u"numFmt") {
            const quint16 number = numberFormatId(xml, MaxFormatNumber);
            if (formats->customFormats.size() <= number)
                formats->customFormats.resize(size_t(number) + 1);
            formats->customFormats[number] = xml.attribute(u"formatCode");
        } else if (name == u"xf" && cellXfsDepth >= 0 && xml.depth() == cellXfsDepth + 1) {
            if (formats->xfFormats.size() >= size_t(MaxXfs))
                xml.fail(QStringLiteral("formatos de célula demais"));
            formats->xfFormats.push_back(numberFormatId(xml, MaxFormatNumber));
        }
    }
    return formats;
}

// "B12" as column 2, row 12; false for anything else.
bool parseReference(QStringView ref, qint64 &row, qint64 &column)
{
    qsizetype i = 0;
    qint64 c = 0;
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

class WorksheetReader final
{
public:
    WorksheetReader(XmlPart &xml, SheetFiller &filler, const std::vector<QString> &strings)
        : m_xml(xml)
        , m_filler(filler)
        , m_strings(strings)
    {
    }

    void read()
    {
        while (m_xml.nextElement(u"row", 0)) {
            const QString r = m_xml.attribute(u"r");
            m_row = r.isEmpty() ? m_row + 1 : number(r, QStringLiteral("número de linha"));
            m_column = 0;
            const int rowDepth = m_xml.depth();
            while (m_xml.nextElement(u"c", rowDepth))
                readCell();
        }
    }

private:
    qint64 number(const QString &text, const QString &what) const
    {
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (!ok || n < 1)
            m_xml.fail(QStringLiteral("%1 inválido: \"%2\"").arg(what, text));
        return n;
    }

    void readCell()
    {
        const QString ref = m_xml.attribute(u"r");
        qint64 row = m_row;
        qint64 column = m_column + 1;
        if (!ref.isEmpty() && !parseReference(ref, row, column))
            m_xml.fail(QStringLiteral("referência de célula inválida: \"%1\"").arg(ref));
        m_row = row;
        m_column = column;
        const QString type = m_xml.attribute(u"t");
        const QString style = m_xml.attribute(u"s");
        bool styleOk = true;
        const uint xf = style.isEmpty() ? 0 : style.toUInt(&styleOk);
        if (!styleOk || xf > 0xFFFF)
            m_xml.fail(QStringLiteral("estilo de célula inválido: \"%1\"").arg(style));
        QString value;
        QString inlineText;
        bool hasValue = false;
        const int cellDepth = m_xml.depth();
        while (m_xml.depth() >= cellDepth) {
            if (m_xml.next() != QXmlStreamReader::StartElement)
                continue;
            if (m_xml.xml().name() == u"v") {
                value = m_xml.elementText();
                hasValue = true;
            } else if (m_xml.xml().name() == u"is") {
                inlineText = richText(m_xml);
                hasValue = true;
            } else {
                m_xml.elementText(); // the formula and the like: the cached value is what counts
            }
        }
        const bool numeric = type.isEmpty() || type == u"n";
        if (hasValue && !(numeric && value.trimmed().isEmpty()))
            m_filler.put(row, column, quint16(xf), valueOf(type, value, inlineText));
    }

    CellValue valueOf(const QString &type, const QString &value, const QString &inlineText) const
    {
        if (type == u"s") {
            bool ok = false;
            const qulonglong index = value.trimmed().toULongLong(&ok);
            if (!ok || index >= m_strings.size())
                m_xml.fail(QStringLiteral("índice de texto compartilhado fora do intervalo: \"%1\"").arg(value));
            return CellValue::fromText(m_strings[size_t(index)]);
        }
        if (type == u"inlineStr")
            return CellValue::fromText(inlineText);
        if (type == u"str" || type == u"d")
            return CellValue::fromText(unescapeXstring(value));
        if (type == u"b")
            return CellValue::fromBool(value.trimmed() == u"1" || value.trimmed() == u"true");
        if (type == u"e")
            return errorValueOf(value.trimmed());
        bool ok = false;
        const double number = QLocale::c().toDouble(value.trimmed(), &ok);
        if (!ok)
            m_xml.fail(QStringLiteral("número inválido: \"%1\"").arg(value));
        return CellValue::fromNumber(number);
    }

    XmlPart &m_xml;
    SheetFiller &m_filler;
    const std::vector<QString> &m_strings;
    qint64 m_row = 0;
    qint64 m_column = 0;
};

} // namespace

bool isXlsx(const ZipArchive &archive)
{
    return archive.contains(QStringLiteral("[Content_Types].xml"))
        && (archive.contains(RootRelations) || archive.contains(DefaultWorkbook));
}

Workbook readXlsx(ZipArchive &archive)
{
    const WorkbookInfo info = readWorkbookPart(archive);
    const std::vector<QString> strings = readSharedStrings(archive, info.sharedStringsPart);
    Sheet sheet(info.sheetName, readStyles(archive, info.stylesPart, info.date1904));
    {
        XmlPart xml(archive, info.sheetPart);
        SheetFiller filler(sheet);
        WorksheetReader(xml, filler, strings).read();
    }
    sheet.finish();
    std::vector<Sheet> sheets;
    sheets.push_back(std::move(sheet));
    return Workbook(std::move(sheets));
}

} // namespace cotacao::sheet
