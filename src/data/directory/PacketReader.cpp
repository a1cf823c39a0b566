/*
 * Turns the bytes of a directory file into a DataPacket. readDataPacket refuses the binary form,
 * decode settles the encoding and cuts off the XML declaration, and Reader walks the elements in
 * one forward pass. Columns have to come before rows, because a row's values are laid out by the
 * fields gathered so far. The element readers consume their element to its end, which nextChild
 * relies on to tell a sibling from the end of the parent. Damage found on the way is thrown as
 * Error.
 */
#include "DataPacket.h"

#include "data/Windows1252.h"

#include "data/Error.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace cotacao::data::directory {

namespace {

// Row states of the change log: original of a changed row, deleted row, detail update.
constexpr unsigned kNotAnEntry = 1 | 2 | 32;

const QByteArray kBinaryPacket("\x96\x19\xE0\xBD", 4);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

[[noreturn]] void fail(const QString &reason)
{
    throw Error(reason);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy result and runs when that is converted to a QString, so
    // hasError() must be asked afterwards. Being stateless, it counts a sequence cut off at the
    // end as an error.
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

// The text of the packet without its declaration, decoded as the declaration and a byte-order
// mark say: UTF-8 only when announced and valid, Windows-1252 otherwise.
struct DecodedText
{
    QString xml;
    bool utf8 = false;
};

// The steps depend on their order: the byte-order mark hides leading blanks, and those hide the
// declaration. The declaration is dropped because its encoding no longer describes the decoded
// text.
DecodedText decode(QByteArray bytes)
{
    DecodedText text;
    if (bytes.startsWith(kUtf8Bom)) {
        text.utf8 = true;
        bytes.remove(0, kUtf8Bom.size());
    }
    qsizetype start = 0;
    while (start < bytes.size() && isBlank(bytes.at(start)))
        ++start;
    bytes.remove(0, start);

    // The blank after "<?xml" is required so that another instruction, such as "<?xml-stylesheet",
    // is not mistaken for the declaration.
    if (bytes.startsWith("<?xml") && bytes.size() > 5 && isBlank(bytes.at(5))) {
        const qsizetype end = bytes.indexOf("?>");
        if (end < 0)
            fail(QStringLiteral("O arquivo está danificado: a declaração XML não termina."));
        const QString declaration = windows1252::decode(bytes.left(end));
        // Group 1 is the opening quote, which \1 demands again at the end; group 2 is the
        // encoding, UTF-8 for encoding="UTF-8".
        static const QRegularExpression encodingPattern(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([^\"']*)\\1"));
        const QRegularExpressionMatch match = encodingPattern.match(declaration);
        bytes.remove(0, end + 2);
        // A file that announces UTF-8 but holds invalid sequences falls back to Windows-1252
        // instead of losing characters.
        if (!text.utf8 && match.hasMatch() && match.captured(2).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
            text.utf8 = isValidUtf8(bytes);
    }
    text.xml = text.utf8 ? QString::fromUtf8(bytes) : windows1252::decode(bytes);
    return text;
}

// A value as the single-byte field holds it. A character reference to a code between 128 and
// 159 names the Windows-1252 byte of that value, as the single-byte writers mean it.
QString toFieldText(QStringView value)
{
    QString text = value.toString();
    for (QChar &c : text) {
        // For example "&#146;" arrives as the code 0x92 and is decoded again as the byte 0x92.
        if (c.unicode() >= 0x80 && c.unicode() < 0xA0)
            c = windows1252::decode(QByteArray(1, char(c.unicode()))).at(0);
    }
    return windows1252::toRepresentable(text);
}

class Reader final
{
public:
    explicit Reader(const QString &xml)
        : m_xml(xml)
    {
    }

    // To be called once per Reader: it uses up the stream and moves the packet out.
    DataPacket read()
    {
        if (!nextStartElement())
            fail(QStringLiteral("O arquivo não é um pacote de dados."));
        if (m_xml.name() != QLatin1String("DATAPACKET"))
            fail(QStringLiteral("O arquivo não é um pacote de dados."));
        bool metadata = false;
        bool rowdata = false;
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("METADATA")) {
                readMetadata();
                metadata = true;
            } else if (m_xml.name() == QLatin1String("ROWDATA")) {
                // Without the fields rowValues would give rows with no values at all.
                if (!metadata)
                    fail(QStringLiteral("O arquivo está danificado: as linhas vêm antes das colunas."));
                readRows();
                rowdata = true;
            } else {
                skip();
            }
        }
        // Reading on to the end of the document makes damage after the last element an error too.
        finish();
        // An empty ROWDATA is fine and gives no rows; a missing one means the file is incomplete.
        if (!metadata || !rowdata)
            fail(QStringLiteral("O arquivo está danificado: faltam as colunas ou as linhas."));
        return std::move(m_packet);
    }

private:
    void readMetadata()
    {
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("FIELDS"))
                readFields();
            else
                skip(); // PARAMS and its CHANGE_LOG are not needed
        }
    }

    void readFields()
    {
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("FIELD")) {
                const QXmlStreamAttributes attributes = m_xml.attributes();
                PacketField field;
                field.name = attributes.value(QLatin1String("attrname")).toString();
                // A missing or non-numeric width becomes 0, which readDirectory does not take for
                // the clear width.
                field.width = attributes.value(QLatin1String("WIDTH")).toInt();
                if (!field.name.isEmpty())
                    m_packet.fields.append(field);
            }
            // Needed even for an element without children: nextChild would otherwise take the end
            // of this FIELD for the end of FIELDS and stop after the first column.
            skip();
        }
    }

    void readRows()
    {
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("ROW")) {
                // Both calls look at the attributes of the current ROW, so they must come before
                // skip() moves the stream on.
                if (isEntry())
                    m_packet.rows.append(rowValues());
            }
            skip();
        }
    }

    // A row without a state is an entry. Otherwise its flags are tested against 1, 2 and 32: state
    // 4 is kept, state 6 contains 2 and is left out. A state that is no unsigned number is damage,
    // not an entry.
    bool isEntry() const
    {
        const QStringView state = m_xml.attributes().value(QLatin1String("RowState"));
        if (state.isEmpty())
            return true;
        bool ok = false;
        const unsigned flags = state.trimmed().toUInt(&ok);
        if (!ok)
            fail(
                QStringLiteral("O arquivo está danificado: estado de linha inválido na linha %1.").arg(m_xml.lineNumber()));
        return (flags & kNotAnEntry) == 0;
    }

    // Gives one value per field, in field order, with an empty string where the attribute is
    // missing, so column indexes hold for the row. Attribute names match without regard to case,
    // as in columnOf.
    QStringList rowValues() const
    {
        QStringList values;
        const QXmlStreamAttributes attributes = m_xml.attributes();
        for (const PacketField &field : m_packet.fields) {
            QString value;
            for (const QXmlStreamAttribute &attribute : attributes) {
                if (attribute.name().compare(field.name, Qt::CaseInsensitive) == 0) {
                    value = toFieldText(attribute.value());
                    break;
                }
            }
            values.append(value);
        }
        return values;
    }

    // Moves to the next start element at any depth below the document; false at the end.
    bool nextStartElement()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::DTD:
                // A data packet has no document type; refusing it also keeps entity
                // definitions (and their expansion) out.
                fail(QStringLiteral("O arquivo não é um pacote de dados."));
            default:
                break;
            }
        }
        // atEnd() is also true after a parse error, so the end of the loop alone does not show
        // that the document ended well.
        checkError();
        return false;
    }

    // Moves to the next child element of the current one; false at its end.
    bool nextChild()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            // This end tag is the parent's own as long as the previous child was consumed whole,
            // by skip() or by its reader.
            case QXmlStreamReader::EndElement:
                return false;
            default:
                break;
            }
        }
        checkError();
        return false;
    }

    void skip()
    {
        m_xml.skipCurrentElement();
        checkError();
    }

    void finish()
    {
        while (!m_xml.atEnd()) {
            if (m_xml.readNext() == QXmlStreamReader::DTD)
                fail(QStringLiteral("O arquivo não é um pacote de dados."));
        }
        checkError();
    }

    // QXmlStreamReader records an error and stops instead of throwing, so this has to follow the
    // loops and skips that may have met one.
    void checkError() const
    {
        if (m_xml.hasError())
            fail(QStringLiteral("O arquivo está danificado (linha %1, coluna %2).")
                     .arg(m_xml.lineNumber())
                     .arg(m_xml.columnNumber()));
    }

    QXmlStreamReader m_xml;
    DataPacket m_packet;
};

} // namespace

DataPacket readDataPacket(const QByteArray &bytes)
{
    // Tested on the raw bytes, before decoding could turn them into text and give a less helpful
    // message.
    if (bytes.startsWith(kBinaryPacket))
        fail(QStringLiteral("O arquivo está no formato binário de pacote de dados, que este "
                            "programa não lê; grave-o novamente no formato XML."));
    const DecodedText text = decode(bytes);
    return Reader(text.xml).read();
}

} // namespace cotacao::data::directory
