/*
 * Feeds a QXmlStreamReader with the unpacked chunks of one zip entry and checks each token on its
 * way out. Everything that moves the reader goes through next(), which keeps m_depth and m_started
 * in step; nextElement and elementText rely on that depth to know when their element has closed.
 * Faults leave as exceptions through fail.
 */
#include "XmlPart.h"

#include "XmlFault.h"

namespace cotacao::sheet {

XmlPart::XmlPart(ZipArchive &archive, const QString &name)
    : m_entry(archive.open(name))
    , m_name(name)
{
}

void XmlPart::fail(const QString &detail) const
{
    throwXmlFault(m_name, detail);
}

QXmlStreamReader::TokenType XmlPart::next()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            if (!m_entryDone) {
                const QByteArray chunk = m_entry->readChunk();
                m_entryDone = chunk.isEmpty();
                if (!m_entryDone)
                    m_xml.addData(chunk);
                // The reader resumes where it stopped. After an empty chunk it is asked once more,
                // and the next shortage is final.
                continue;
            }
            if (m_started && m_depth == 0)
                return QXmlStreamReader::EndDocument;
            fail(xmlEndsEarly());
        }
        if (m_xml.hasError())
            fail(xmlInvalid(m_xml.errorString(), m_xml.lineNumber()));
        switch (token) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            fail(xmlDocumentTypeRefused());
        case QXmlStreamReader::StartElement:
            m_started = true;
            // Counted before the test: 64 open elements pass, the 65th is refused.
            if (++m_depth > MaxXmlDepth)
                fail(xmlTooDeep());
            break;
        case QXmlStreamReader::EndElement:
            --m_depth;
            break;
        default:
            break;
        }
        return token;
    }
}

bool XmlPart::nextElement(QStringView name, int containerDepth)
{
    for (;;) {
        const QXmlStreamReader::TokenType token = next();
        if (token == QXmlStreamReader::EndDocument)
            return false;
        // next() has already lowered m_depth: the end of a container at depth 2 leaves 1. With 0
        // this never holds.
        if (token == QXmlStreamReader::EndElement && m_depth < containerDepth)
            return false;
        if (token == QXmlStreamReader::StartElement && m_xml.name() == name)
            return true;
    }
}

QString XmlPart::elementText()
{
    QString text;
    // Call this on a start element: descendants return to this level, and only the element's own
    // end goes below it.
    const int level = m_depth;
    while (m_depth >= level) {
        const QXmlStreamReader::TokenType token = next();
        if (token == QXmlStreamReader::EndDocument)
            fail(xmlEndsEarly());
        if (token == QXmlStreamReader::Characters)
            text += m_xml.text();
    }
    return text;
}

QString XmlPart::attribute(QStringView name) const
{
    for (const QXmlStreamAttribute &a : m_xml.attributes()) {
        if (a.namespaceUri().isEmpty() && a.name() == name)
            return a.value().toString();
    }
    return {};
}

QString XmlPart::attribute(QStringView namespaceUri, QStringView name) const
{
    for (const QXmlStreamAttribute &a : m_xml.attributes()) {
        if (a.namespaceUri() == namespaceUri && a.name() == name)
            return a.value().toString();
    }
    return {};
}

} // namespace cotacao::sheet
