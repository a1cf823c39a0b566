#pragma once

#include "ZipArchive.h"

#include <QString>
#include <QXmlStreamReader>

#include <memory>

namespace cotacao::sheet {

// One XML part of a zip container, parsed as it is unpacked, chunk by chunk. A document type
// declaration (and with it any entity of its own) and nesting deeper than a spreadsheet needs
// are refused, as is XML that is not well formed: each a cotacao::Error naming the part.
class XmlPart final
{
public:
    XmlPart(ZipArchive &archive, const QString &name);

    // The next token; EndDocument at the end of the part.
    QXmlStreamReader::TokenType next();
    // Moves to the next start element of that local name inside the element open at
    // `containerDepth` (0: the whole part); false when that element or the part ends first.
    bool nextElement(QStringView name, int containerDepth);
    // The text of the current element and its descendants; the reader is at its end afterwards.
    QString elementText();

    const QXmlStreamReader &xml() const { return m_xml; }
    // An attribute of the current element: one without a namespace, or one in `namespaceUri`.
    QString attribute(QStringView name) const;
    QString attribute(QStringView namespaceUri, QStringView name) const;
    // The number of open elements, the current one included.
    int depth() const { return m_depth; }
    [[noreturn]] void fail(const QString &detail) const;

private:
    std::unique_ptr<ZipArchive::Entry> m_entry;
    QString m_name;
    QXmlStreamReader m_xml;
    int m_depth = 0;
    bool m_started = false;
    bool m_entryDone = false;
};

} // namespace cotacao::sheet
