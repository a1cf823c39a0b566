/*
 * Writes a DataPacket as one line of XML, building it directly as Windows-1252 bytes. METADATA
 * goes before ROWDATA because the reader refuses the reverse order. The declaration names no
 * encoding, and the reader then decodes the file as Windows-1252.
 */
#include "DataPacket.h"

#include "data/Windows1252.h"

namespace cotacao::data::directory {

namespace {

void appendEscaped(QByteArray &out, const QString &value)
{
    // Encoding comes first, so the loop sees one byte per character and the escapes it adds are
    // plain ASCII.
    for (char c : windows1252::encode(value)) {
        switch (c) {
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '&':
            out.append("&amp;");
            break;
        case '\'':
            out.append("&apos;");
            break;
        case '"':
            out.append("&quot;");
            break;
        // An XML parser turns raw line breaks and tabs in an attribute into spaces; as character
        // references they come back unchanged.
        case '\r':
            out.append("&#013;");
            break;
        case '\n':
            out.append("&#010;");
            break;
        case '\t':
            out.append("&#009;");
            break;
        case '\\':
            out.append("&#092;");
            break;
        default:
            // Other control bytes cannot be carried by XML at all; a file holding one could
            // never be read back, so they go the way of unmappable characters.
            out.append(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
    }
}

// The value is escaped but the name is not, so the name must already be a valid XML attribute
// name.
void appendAttribute(QByteArray &out, const QString &name, const QString &value)
{
    out.append(' ');
    out.append(windows1252::encode(name));
    out.append("=\"");
    appendEscaped(out, value);
    out.append('"');
}

} // namespace

QByteArray writeDataPacket(const DataPacket &packet)
{
    QByteArray out("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">");
    out.append("<METADATA><FIELDS>");
    for (const PacketField &field : packet.fields) {
        out.append("<FIELD");
        appendAttribute(out, QStringLiteral("attrname"), field.name);
        appendAttribute(out, QStringLiteral("fieldtype"), QStringLiteral("string"));
        appendAttribute(out, QStringLiteral("WIDTH"), QString::number(field.width));
        out.append("/>");
    }
    out.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");
    for (const QStringList &row : packet.rows) {
        out.append("<ROW");
        // The double bound lets a row be shorter or longer than the field list: missing values are
        // left out, surplus ones ignored.
        for (int i = 0; i < packet.fields.size() && i < row.size(); ++i) {
            // The reader gives an empty string for a missing attribute, so an empty value survives
            // the round trip.
            if (!row.at(i).isEmpty())
                appendAttribute(out, packet.fields.at(i).name, row.at(i));
        }
        out.append("/>");
    }
    out.append("</ROWDATA></DATAPACKET>");
    return out;
}

} // namespace cotacao::data::directory
