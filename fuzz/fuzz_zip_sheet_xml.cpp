// Feeds arbitrary bytes to the .xlsx and .ods readers as the XML of their sheet, inside a valid
// zip container (stored, so that every mutation reaches the XML): the first byte picks the
// format. They may refuse the XML, never crash or hang.
#include "sheet/SpreadsheetReader.h"

#include "data/Error.h"

#include <QList>
#include <QPair>
#include <QtEndian>

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace {

// Appends two bytes low byte first whatever the host's byte order, as zip numbers require: 20
// becomes 14 00 in hex.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The fields a local and a central header share, from "version needed" to the extra length.
void commonHeader(QByteArray &out, const QByteArray &name, const QByteArray &data)
{
    put16(out, 20);
    // No flag bits: the sizes and checksum stand here, not in a descriptor after the data.
    put16(out, 0);
    put16(out, 0); // stored
    put32(out, 0);
    // Computed from the bytes actually stored, so mutated XML still matches its checksum and isn't
    // refused for a mismatch.
    put32(out, quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))));
    // Compressed and plain sizes are equal because nothing is deflated.
    put32(out, quint32(data.size()));
    put32(out, quint32(data.size()));
    put16(out, quint16(name.size()));
    put16(out, 0);
}

// Builds local entries in out and their central records in directory side by side, then joins them
// and adds the end record.
QByteArray storedZip(const QList<QPair<QByteArray, QByteArray>> &parts)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : parts) {
        // Taken before the signature is appended, since the central record must point at it. In
        // ods() the first entry takes 30 header, 8 name and 46 data bytes, so content.xml starts
        // at 84.
        const quint32 offset = quint32(out.size());
        out += "PK\x03\x04";
        commonHeader(out, name, data);
        out += name + data;
        directory += "PK\x01\x02";
        put16(directory, 20);
        commonHeader(directory, name, data);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += name;
    }
    // Must be read before the directory is appended, while out still ends where the directory
    // begins.
    const quint32 directoryOffset = quint32(out.size());
    out += directory + "PK\x05\x06";
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(parts.size()));
    put16(out, quint16(parts.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

const QByteArray Rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Only the sheet varies; the fixed parts give its references something to hit. A shared string
// index of 1 reaches "dois", and a cell style of 1 reaches the "0.00" format.
QByteArray xlsx(const QByteArray &sheet)
{
    return storedZip({
        {"[Content_Types].xml", "<Types/>"},
        {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + Rel
                            + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"" + Rel + "\"><sheets><sheet name=\"A\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + Rel
                                           + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                             "<Relationship Id=\"rId2\" Type=\""
                                           + Rel
                                           + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                             "<Relationship Id=\"rId3\" Type=\""
                                           + Rel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst><si><t>um</t></si><si><r><t>dois</t></r></si></sst>"},
        {"xl/styles.xml",
         "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
         "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
}

QByteArray ods(const QByteArray &content)
{
    return storedZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The format byte is required; a lone byte still runs, with empty XML.
    if (size < 1)
        return 0;
    const QByteArray xml(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        // Only bit 0 counts: 0 and 2 give .xlsx, 1 and 3 give .ods.
        const auto book = cotacao::sheet::readSpreadsheet(data[0] & 1 ? ods(xml) : xlsx(xml));
        for (const auto &sheet : book.sheets()) {
            for (const auto &cell : sheet.cells())
                (void)cell.displayText.size();
        }
    } catch (const cotacao::Error &) {
    }
    // A refusal also ends here; an exception of another type escapes and libFuzzer reports it as a
    // crash.
    return 0;
}
