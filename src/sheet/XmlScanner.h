#pragma once

#include "ZipArchive.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace cotacao::sheet {

// A pull scanner for the large XML parts of an .xlsx (the worksheet and its shared strings),
// over the UTF-8 bytes as they are unpacked: names, attributes and texts are views of those
// bytes, no string is made unless the reader asks for one. It refuses what XmlPart refuses,
// with the same messages: a document type declaration, an entity beyond XML's own, nesting
// deeper than XmlPart allows, bytes that are not UTF-8 and XML that is not well formed.
// Elements are named by their local part; namespaces are not resolved, which these parts do
// not need. Views stay valid until the next call that moves the scanner.
class XmlScanner final
{
public:
    enum class Token { StartElement, EndElement, Text, EndDocument };

    XmlScanner(ZipArchive &archive, const QString &name);

    // The next token; EndDocument at the end of the part.
    Token next();
    // Moves to the next start element of that local name inside the element open at
    // `containerDepth` (0: the whole part); false when that element or the part ends first.
    bool nextElement(QByteArrayView localName, int containerDepth);
    // The text of the current element and its descendants; the scanner is at its end afterwards.
    QByteArrayView elementText();

    // The local name of the current start or end element.
    QByteArrayView name() const { return m_localName; }
    // The current Text token, references resolved.
    QByteArrayView text() const { return m_text; }
    // An attribute of the current start element written without a prefix, references
    // resolved; empty when it is absent.
    QByteArrayView attribute(QByteArrayView name) const;
    // The number of open elements, the current one included.
    int depth() const { return m_depth; }
    [[noreturn]] void fail(const QString &detail) const;

private:
    struct Attribute
    {
        QByteArrayView name;
        QByteArrayView value;
    };

    Token atEnd();
    Token endTag();
    Token startTag();
    bool skipMarkup();
    bool textToken();
    qsizetype parseStartTag(const char *begin, const char *limit);
    void resolveAttributes();
    void checkDeclaration(QByteArrayView declaration);
    enum class Content { Text, Attribute, Cdata };
    QByteArrayView resolved(const char *begin, const char *end, std::string &scratch, Content content) const;
    void appendReference(std::string &out, QByteArrayView reference) const;

    bool readMore();
    bool ensure(qsizetype bytes);
    qsizetype find(QByteArrayView needle, qsizetype offset);
    [[noreturn]] void invalid(const QString &reason) const;

    std::unique_ptr<ZipArchive::Entry> m_entry;
    QString m_name;
    QByteArray m_buffer; // the bytes from m_pos on are not read yet
    qsizetype m_pos = 0;
    qsizetype m_checked = 0; // bytes of m_buffer known to be whole UTF-8 sequences
    qint64 m_droppedLines = 0;
    bool m_entryDone = false;
    bool m_atStart = true;
    bool m_rootClosed = false;
    bool m_pendingEnd = false;

    std::vector<std::string> m_openNames; // qualified; the first m_depth are open
    int m_depth = 0;
    QByteArrayView m_localName;
    QByteArrayView m_text;
    std::string m_textScratch;
    std::string m_elementText;
    std::vector<Attribute> m_attributes;
    std::vector<std::string> m_attributeScratch;
};

} // namespace cotacao::sheet
