/*
 * Builds zip-based spreadsheet files for tests and returns them as bytes. The XLSX and ODS
 * builders wrap the caller's XML fragments in the parts around them and end in zipOf, which writes
 * through minizip to a temporary file and reads it back. Fragments go in unescaped, so the caller
 * decides whether the XML is well formed. withDeclaredSize works on finished archive bytes, so it
 * comes after any of the builders.
 */
#include "ZipTestTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <zip.h>

namespace ziptest {

QByteArray zipOf(const QList<ZipPart> &parts)
{
    // The directory is removed with the archive when dir goes out of scope, so the bytes must be
    // read before returning. f is declared later and therefore closes first.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("arquivo.zip")));
    zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return {};
    // Once one part fails, the && chain skips the minizip calls for the remaining parts, and the
    // loop runs out to zipClose.
    bool ok = true;
    for (const ZipPart &part : parts) {
        zip_fileinfo info{};
        const QByteArray name = part.name.toUtf8();
        // Level 0 selects method 0 (stored); other levels deflate. The last argument 0 asks for an
        // entry without zip64 sizes.
        ok = ok
          && zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   part.level == 0 ? 0 : Z_DEFLATED, part.level, 0)
                 == ZIP_OK
          && zipWriteInFileInZip(zip, part.data.constData(), unsigned(part.data.size())) == ZIP_OK
          && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands left of && so that it runs even after a failed part; it writes the central
    // directory and releases the handle.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    QFile f(QFile::decodeName(path));
    return ok && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {
const QString SpreadsheetNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
}

QByteArray xlsxOf(const QString &sheetData, const QString &sharedStrings, const QString &styles)
{
    // arg() runs on the literal before the rows are appended, so a "%1" inside sheetData stays as
    // it is.
    return xlsxWithSheet(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"%1\"><sheetData>")
                                 .arg(SpreadsheetNs)
                                 .toUtf8()
                             + sheetData.toUtf8() + "</sheetData></worksheet>",
                         sharedStrings, styles);
}

QByteArray xlsxWithSheet(const QByteArray &sheetXml, const QString &sharedStrings, const QString &styles)
{
    const QString ns = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    // Left without its closing tag, because optional relationships are appended below; the tag is
    // added when the part is stored.
    QString workbookRels = QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                          "relationships\"><Relationship Id=\"rId1\" Type=\"%1/worksheet\" "
                                          "Target=\"worksheets/sheet1.xml\"/>")
                               .arg(rel);
    QList<ZipPart> parts{
        {QStringLiteral("[Content_Types].xml"),
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {QStringLiteral("_rels/.rels"),
         QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/>"
                        "</Relationships>")
             .arg(rel)
             .toUtf8()},
        {QStringLiteral("xl/workbook.xml"),
         QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"Dados\" sheetId=\"1\" "
                        "r:id=\"rId1\"/></sheets></workbook>")
             .arg(ns, rel)
             .toUtf8()},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheetXml},
    };
    // A part and its relationship are added together. Ids are fixed: styles keep rId3 even without
    // shared strings, since ids need only be unique.
    if (!sharedStrings.isEmpty()) {
        workbookRels += QStringLiteral("<Relationship Id=\"rId2\" Type=\"%1/sharedStrings\" "
                                       "Target=\"sharedStrings.xml\"/>")
                            .arg(rel);
        parts.append({QStringLiteral("xl/sharedStrings.xml"),
                      QStringLiteral("<sst xmlns=\"%1\">").arg(ns).toUtf8() + sharedStrings.toUtf8() + "</sst>"});
    }
    if (!styles.isEmpty()) {
        workbookRels += QStringLiteral("<Relationship Id=\"rId3\" Type=\"%1/styles\" Target=\"styles.xml\"/>").arg(rel);
        parts.append({QStringLiteral("xl/styles.xml"),
                      QStringLiteral("<styleSheet xmlns=\"%1\">").arg(ns).toUtf8() + styles.toUtf8() + "</styleSheet>"});
    }
    parts.append(
        {QStringLiteral("xl/_rels/workbook.xml.rels"), (workbookRels + QStringLiteral("</Relationships>")).toUtf8()});
    return zipOf(parts);
}

QByteArray odsOf(const QString &rows, const QString &automaticStyles)
{
    // The root declares the prefixes, so rows and styles can use office, table, text, calcext,
    // style and number without declaring them.
    const QString content =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                       "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
                       "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                       "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\">"
                       "<office:automatic-styles>")
        + automaticStyles
        + QStringLiteral("</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"Itens\">")
        + rows + QStringLiteral("</table:table></office:spreadsheet></office:body></office:document-content>");
    // ODF wants mimetype first and uncompressed, so both the order of the list and the level 0
    // matter.
    return zipOf({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet", 0},
                  {QStringLiteral("content.xml"), content.toUtf8()}});
}

QByteArray withDeclaredSize(QByteArray zip, const QString &name, quint32 size)
{
    const QByteArray wanted = name.toUtf8();
    // 46 is the fixed length of a central directory header, with the name right after it; the
    // bound keeps the reads below inside the array.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size();
         at = zip.indexOf("PK\x01\x02", at + 4)) {
        // The name length is at offset 28 and the uncompressed size at 24, both little-endian.
        // Only the size in the directory changes; the local header and the data keep the real one.
        const quint16 nameSize = qFromLittleEndian<quint16>(zip.constData() + at + 28);
        if (zip.mid(at + 46, nameSize) == wanted)
            qToLittleEndian<quint32>(size, zip.data() + at + 24);
    }
    return zip;
}

} // namespace ziptest
