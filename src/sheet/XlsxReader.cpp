/*
 * Finds its way through the parts of an .xlsx package and builds a Workbook holding the first
 * worksheet. The root relations lead to the workbook part, whose own relations lead to the sheet,
 * the shared strings and the styles; relation targets become archive names on the way. Strings and
 * styles are read before the cells, because cells refer to both by position. The part name of
 * strings or styles stays empty when the workbook has none, and their readers then return an empty
 * table.
 */
#include "XlsxReader.h"

#include "XlsxSheetData.h"
#include "XmlPart.h"

#include "data/Error.h"

#include <QHash>
#include <QStringList>

#include <vector>

namespace cotacao::sheet {

namespace {

const QString RootRelations = QStringLiteral("_rels/.rels");
const QString DefaultWorkbook = QStringLiteral("xl/workbook.xml");
// Both limits keep numbers within the 16 bits that FormatTable and Sheet use; the first also
// bounds how far a format number in the file can grow customFormats.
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
    // A leading slash starts at the archive's root, anything else at baseDir:
    // "worksheets/sheet1.xml" from "xl" gives "xl/worksheets/sheet1.xml", and "/xl/styles.xml"
    // gives "xl/styles.xml".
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

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". For a name without a slash lastIndexOf()
// returns -1, so mid(0) takes it whole.
QString relationsOf(const QString &part)
{
    const QString dir = directoryOf(part);
    const QString file = part.mid(part.lastIndexOf(u'/') + 1);
    return (dir.isEmpty() ? QString() : dir + u'/') + QStringLiteral("_rels/") + file + QStringLiteral(".rels");
}

QString relationId(const XmlPart &xml)
{
    for (const QXmlStreamAttribute &a : xml.xml().attributes()) {
        // The file is free to choose the prefix, so the attribute is matched by its namespace; the
        // ending covers both the transitional and the strict form.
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
        // External targets lie outside the archive, so resolvePart() could not turn them into a
        // part name.
        if (xml.attribute(u"TargetMode") == u"External")
            continue;
        relations.insert(xml.attribute(u"Id"), {xml.attribute(u"Type"), resolvePart(base, xml.attribute(u"Target"), xml)});
    }
    return relations;
}

// Types are matched by their ending, as their start differs between the transitional and strict
// formats. A QHash has no fixed order, so this suits types that occur once; worksheets are looked
// up by id instead.
QString relationOfType(const QHash<QString, Relation> &relations, QStringView typeEnd)
{
    for (const Relation &r : relations) {
        if (r.type.endsWith(typeEnd))
            return r.target;
    }
    return {};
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
            // A sheet element may also stand for a chart sheet, so the relation's type decides.
            // The isEmpty() test above keeps the first worksheet found.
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

// A missing, negative or non-numeric attribute leaves ok false and fails like a number above max,
// so the cast to 16 bits loses nothing.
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
    // A cell's style number counts the xf elements directly inside cellXfs. cellStyleXfs has xf
    // elements too, and taking them in would shift the numbering. -1 means outside cellXfs.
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
    readWorksheetCells(archive, info.sheetPart, strings, sheet);
    sheet.finish();
    std::vector<Sheet> sheets;
    sheets.push_back(std::move(sheet));
    return Workbook(std::move(sheets));
}

} // namespace cotacao::sheet
