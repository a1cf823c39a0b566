/*
 * Scans UTF-8 XML from a buffer that is refilled as the zip entry is unpacked. next() looks at the
 * bytes at m_pos and hands over to startTag, endTag, skipMarkup or textToken, which ask ensure,
 * find or readMore for bytes still to come. readMore drops what lies before m_pos and moves the
 * rest, so positions are kept relative to m_pos and pointers are taken only after the search.
 * Values are views of the buffer or of a scratch string and last only until scanning goes on.
 * m_depth, m_openNames and m_rootClosed carry the nesting from token to token.
 */
#include "XmlScanner.h"

#include "XmlFault.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cotacao::sheet {

namespace {

constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every byte from 0x80 up passes, so a letter of several UTF-8 bytes counts as part of a name
// without being decoded.
constexpr bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Byte classes looked up in a table: the scanner asks them of every byte.
struct ByteClasses
{
    bool nameChar[256] = {};
    // What a text, an attribute value or a CDATA section cannot pass on as it stands: a
    // reference, a line end to normalise, a control character XML does not allow.
    bool inText[256] = {};
    // Stops at more than a text does: tabs and line ends become spaces here, and '<' is refused.
    bool inAttribute[256] = {};
    bool inCdata[256] = {};
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; ++c) {
            nameChar[c] = isNameStart(uchar(c)) || (c >= '0' && c <= '9') || c == '-' || c == '.';
            // '\r' counts as control so that resolved() stops at it and normalises the line end;
            // tab and '\n' may stand in a text as they are.
            const bool control = c < 0x20 && c != '\t' && c != '\n';
            inCdata[c] = control;
            inText[c] = control || c == '&';
            inAttribute[c] = inText[c] || c == '\t' || c == '\n' || c == '<';
        }
    }
};
constexpr ByteClasses Classes;

bool isNameChar(char c)
{
    // Without the cast, bytes from 0x80 up would give a negative index where char is signed.
    return Classes.nameChar[uchar(c)];
}

// Tests the first byte only: the callers cut their names with skipNameChars, which has vetted the
// others.
bool isName(QByteArrayView name)
{
    return !name.isEmpty() && isNameStart(uchar(name.front()));
}

const char *skipSpaces(const char *p, const char *limit)
{
    while (p != limit && isSpace(*p))
        ++p;
    return p;
}

const char *skipNameChars(const char *p, const char *limit)
{
    while (p != limit && isNameChar(*p))
        ++p;
    return p;
}

// Walks back from the end to the last colon: "x:row" gives "row", and a name without a prefix
// comes back whole.
QByteArrayView localPart(QByteArrayView qualified)
{
    const char *p = qualified.end();
    while (p != qualified.begin() && p[-1] != ':')
        --p;
    return QByteArrayView(p, qualified.end());
}

bool isWhitespace(const char *begin, const char *end)
{
    return skipSpaces(begin, end) == end;
}

// The characters XML allows in a document.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a character that isXmlChar has accepted. U+00E7, for example, takes the two-byte branch
// and gives 0xC3 0xA7.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of the longest start of `s` made of whole, valid UTF-8 sequences; `bad` is set
// when a byte breaks the encoding. A sequence cut by the end of `s` waits for more bytes.
qsizetype checkedUtf8(const unsigned char *s, qsizetype n, bool &bad)
{
    qsizetype i = 0;
    while (i < n) {
        // Passes over ASCII eight bytes at a time: the mask picks the top bit of each byte. memcpy
        // reads the word at any alignment.
        for (quint64 word; i + 8 <= n; i += 8) {
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ull)
                break;
        }
        if (i < n && s[i] < 0x80) {
            ++i;
            continue;
        }
        if (i >= n)
            break;
        const unsigned char lead = s[i];
        // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF;
        // these and stray continuation bytes get length 0 and are refused below.
        const int length = lead >= 0xC2 && lead <= 0xDF ? 2
                         : (lead & 0xF0) == 0xE0        ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
        char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        // Checks as many continuation bytes as are there, so a bad one is found even in a sequence
        // that is cut short.
        for (int k = 1; k < length && i + k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                bad = true;
                return i;
            }
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The value is judged only once the sequence is whole. E0 80 80 gives 0, an overlong form,
        // and ED A0 80 gives 0xD800, a surrogate: both are refused.
        if (length == 0 || (length == 3 && i + 3 <= n && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))
            || (length == 4 && i + 4 <= n && (c < 0x10000 || c > 0x10FFFF))) {
            bad = true;
            return i;
        }
        // Stops at the lead byte, so that the next check starts with the whole sequence.
        if (i + length > n)
            return i;
        i += length;
    }
    return i;
}

// Names are a few bytes long: a loop beats a call to memcmp.
bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

qsizetype memchrAt(const QByteArray &bytes, char c, qsizetype from)
{
    // A search may start at or past the end; the size passed to memchr would otherwise be zero or
    // wrap around.
    if (from >= bytes.size())
        return -1;
    const void *at = std::memchr(bytes.constData() + from, c, size_t(bytes.size() - from));
    return at ? static_cast<const char *>(at) - bytes.constData() : -1;
}

qsizetype lineBreaks(QByteArrayView bytes)
{
    return qsizetype(std::count(bytes.begin(), bytes.end(), '\n'));
}

constexpr QByteArrayView CommentStart = "<!--";
constexpr QByteArrayView CdataStart = "<![CDATA[";
constexpr QByteArrayView DoctypeStart = "<!DOCTYPE";

} // namespace

XmlScanner::XmlScanner(ZipArchive &archive, const QString &name)
    : m_entry(archive.open(name))
    , m_name(name)
{
}

void XmlScanner::fail(const QString &detail) const
{
    throwXmlFault(m_name, detail);
}

void XmlScanner::invalid(const QString &reason) const
{
    const auto before = QByteArrayView(m_buffer).first(std::min(m_pos, m_buffer.size()));
    fail(xmlInvalid(reason, m_droppedLines + 1 + lineBreaks(before)));
}

// Drops the consumed bytes, appends new ones and checks their encoding; false when nothing was
// added. Offsets from m_pos stay right across the call, but pointers and views into m_buffer do
// not.
bool XmlScanner::readMore()
{
    if (m_entryDone)
        return false;
    // The breaks must be counted before the bytes go, or later messages would name too low a line.
    m_droppedLines += lineBreaks(QByteArrayView(m_buffer).first(m_pos));
    m_buffer.remove(0, m_pos);
    // m_checked is an index into the buffer, so it shifts with the bytes removed.
    m_checked -= m_pos;
    m_pos = 0;
    // Doubling what is held keeps a token that spans many chunks from being scanned anew for each.
    const qsizetype wanted = m_buffer.size();
    qsizetype added = 0;
    do {
        const QByteArray chunk = m_entry->readChunk();
        if (chunk.isEmpty()) {
            m_entryDone = true;
            break;
        }
        m_buffer += chunk;
        added += chunk.size();
    } while (added < wanted);
    bool bad = false;
    m_checked += checkedUtf8(reinterpret_cast<const unsigned char *>(m_buffer.constData()) + m_checked,
                             m_buffer.size() - m_checked, bad);
    // A sequence cut at the end of a chunk may still be completed by the next one; once the entry
    // is done it is an error.
    if (bad || (m_entryDone && m_checked != m_buffer.size())) {
        // Points invalid() at the offending byte, so that it reports that line.
        m_pos = m_checked;
        invalid(QStringLiteral("bytes que não são UTF-8"));
    }
    return added > 0;
}

// Makes at least `bytes` bytes available from m_pos on; false when the part ends before that.
bool XmlScanner::ensure(qsizetype bytes)
{
    while (m_buffer.size() - m_pos < bytes) {
        if (!readMore())
            return false;
    }
    return true;
}

// Returns the distance from m_pos, not a buffer index, because readMore may shift the buffer
// during the search. -1 means the part ended without the needle.
qsizetype XmlScanner::find(QByteArrayView needle, qsizetype offset)
{
    for (;;) {
        const qsizetype at = needle.size() == 1 ? memchrAt(m_buffer, needle.front(), m_pos + offset)
                                                : m_buffer.indexOf(needle, m_pos + offset);
        if (at >= 0)
            return at - m_pos;
        // Resumes just far enough back to catch a needle split between chunks: after a miss for
        // "-->" in 100 bytes, the search goes on at 98 and sees the last two again.
        offset = std::max(offset, m_buffer.size() - m_pos - needle.size() + 1);
        if (!readMore())
            return -1;
    }
}

XmlScanner::Token XmlScanner::next()
{
    // A self-closing tag was reported as a start only; its end follows here without reading
    // anything, so callers see the same pair of tokens as for a start and an end tag.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        --m_depth;
        m_rootClosed = m_depth == 0;
        return Token::EndElement;
    }
    for (;;) {
        if (m_pos >= m_buffer.size() && !readMore())
            return atEnd();
        // The byte order mark is skipped with m_atStart left set, so an XML declaration may still
        // follow it.
        if (m_atStart && m_pos == 0 && m_buffer.startsWith("\xEF\xBB\xBF"))
            m_pos += 3;
        // The mark may have been all the buffer held.
        if (m_pos >= m_buffer.size())
            continue;
        if (m_buffer[m_pos] != '<') {
            m_atStart = false;
            if (textToken())
                return Token::Text;
            continue;
        }
        if (!ensure(2))
            fail(xmlEndsEarly());
        const char second = m_buffer[m_pos + 1];
        if (second == '/') {
            m_atStart = false;
            return endTag();
        }
        if (second == '?' || second == '!') {
            if (skipMarkup())
                return Token::Text; // a CDATA section
            continue;
        }
        m_atStart = false;
        return startTag();
    }
}

XmlScanner::Token XmlScanner::atEnd()
{
    // m_rootClosed is also required, so a part that is empty or holds only comments is refused.
    if (m_depth > 0 || !m_rootClosed)
        fail(xmlEndsEarly());
    return Token::EndDocument;
}

XmlScanner::Token XmlScanner::startTag()
{
    if (m_rootClosed)
        invalid(QStringLiteral("conteúdo depois do elemento raiz"));
    // A tag cut by the end of the buffer is parsed again from its '<' once more bytes are in.
    // parseStartTag changes the depth and the open names only when it has the whole tag, so a
    // retry does not count it twice.
    for (;;) {
        const char *begin = m_buffer.constData() + m_pos;
        const qsizetype length = parseStartTag(begin, m_buffer.constData() + m_buffer.size());
        if (length > 0) {
            m_pos += length;
            break;
        }
        if (!readMore())
            fail(xmlEndsEarly());
    }
    if (m_depth > MaxXmlDepth)
        fail(xmlTooDeep());
    return Token::StartElement;
}

// The start tag at `begin` in one pass: its length, or -1 when `limit` comes first.
qsizetype XmlScanner::parseStartTag(const char *begin, const char *limit)
{
    const char *p = skipNameChars(begin + 1, limit);
    const QByteArrayView qualified(begin + 1, p);
    m_attributes.clear();
    bool selfClosing = false;
    for (;;) {
        const char *const spaceStart = p;
        p = skipSpaces(p, limit);
        if (p == limit)
            return -1;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 == limit)
                return -1;
            if (p[1] != '>')
                invalid(QStringLiteral("marca de início malformada"));
            selfClosing = true;
            p += 2;
            break;
        }
        const char *const nameStart = p;
        p = skipNameChars(p, limit);
        const QByteArrayView attributeName(nameStart, p);
        p = skipSpaces(p, limit);
        if (p == limit)
            return -1;
        // Equal pointers mean that no blank came before the name, as in a="1"b="2".
        if (nameStart == spaceStart || !isName(attributeName) || *p != '=')
            invalid(QStringLiteral("marca de início malformada"));
        p = skipSpaces(p + 1, limit);
        if (p == limit)
            return -1;
        if (*p != '"' && *p != '\'')
            invalid(QStringLiteral("valor de atributo sem aspas"));
        // Looks for the same quote that opened the value, so a '>' or the other kind of quote
        // inside it does not end anything.
        const auto *close = static_cast<const char *>(std::memchr(p + 1, *p, size_t(limit - p - 1)));
        if (!close)
            return -1;
        const QByteArrayView value(p + 1, close);
        // Compares names with their prefixes, as written.
        for (const Attribute &a : m_attributes) {
            if (sameBytes(a.name, attributeName))
                invalid(QStringLiteral("atributo repetido"));
        }
        m_attributes.push_back({attributeName, value});
        p = close + 1;
    }
    if (!isName(qualified))
        invalid(QStringLiteral("nome de elemento inválido"));
    // Left until the tag is complete, so that a retry does not resolve the same values again.
    resolveAttributes();
    // Indexed by depth and not shrunk when elements close, so the strings are reused. The name is
    // copied because the buffer will have moved on by the time the end tag is compared with it.
    if (m_openNames.size() <= size_t(m_depth))
        m_openNames.resize(size_t(m_depth) + 1);
    m_openNames[size_t(m_depth)].assign(qualified.data(), size_t(qualified.size()));
    ++m_depth;
    m_localName = localPart(qualified);
    m_pendingEnd = selfClosing;
    return p - begin;
}

// Each attribute has its own scratch string, as the values of one tag must all be readable
// together. The scratch list grows before the first view is taken: growing it later would move the
// strings under those views.
void XmlScanner::resolveAttributes()
{
    if (m_attributeScratch.size() < m_attributes.size())
        m_attributeScratch.resize(m_attributes.size());
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        QByteArrayView &value = m_attributes[i].value;
        value = resolved(value.begin(), value.end(), m_attributeScratch[i], Content::Attribute);
    }
}

XmlScanner::Token XmlScanner::endTag()
{
    const qsizetype end = find(">", 2);
    if (end < 0)
        fail(xmlEndsEarly());
    // `end` counts from m_pos and `begin` lies two bytes further, hence the "- 2". In "</row >"
    // `end` is 6: the name takes three bytes, one blank remains before the limit, and m_pos moves
    // on by 7.
    const char *begin = m_buffer.constData() + m_pos + 2;
    const char *nameEnd = skipNameChars(begin, begin + end - 2);
    const QByteArrayView qualified(begin, nameEnd);
    if (!isWhitespace(nameEnd, begin + end - 2))
        invalid(QStringLiteral("marca de fim malformada"));
    if (m_depth == 0 || !sameBytes(qualified, m_openNames[size_t(m_depth - 1)]))
        invalid(QStringLiteral("a marca de fim não corresponde à de início"));
    m_pos += end + 1;
    --m_depth;
    m_rootClosed = m_depth == 0;
    m_localName = localPart(qualified);
    return Token::EndElement;
}

// Comments, processing instructions and CDATA sections; true for a CDATA section, made the
// current text.
bool XmlScanner::skipMarkup()
{
    const bool instruction = m_buffer[m_pos + 1] == '?';
    if (instruction) {
        const qsizetype end = find("?>", 2);
        if (end < 0)
            fail(xmlEndsEarly());
        const QByteArrayView body(m_buffer.constData() + m_pos + 2, end - 2);
        // The whole target is compared, so an instruction such as "xml-stylesheet" is skipped and
        // not taken for the declaration.
        const QByteArrayView target = body.first(std::find_if(body.begin(), body.end(), isSpace) - body.begin());
        if (target.compare("xml", Qt::CaseInsensitive) == 0) {
            if (!m_atStart)
                invalid(QStringLiteral("declaração XML fora do início"));
            checkDeclaration(body);
        }
        m_atStart = false;
        m_pos += end + 2;
        return false;
    }
    m_atStart = false;
    if (!ensure(CommentStart.size()))
        fail(xmlEndsEarly());
    if (QByteArrayView(m_buffer).sliced(m_pos).startsWith(CommentStart)) {
        const qsizetype end = find("-->", CommentStart.size());
        if (end < 0)
            fail(xmlEndsEarly());
        m_pos += end + 3;
        return false;
    }
    // The result is not needed: if the part ends sooner, the tests below judge the bytes there
    // are.
    ensure(CdataStart.size());
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
    // Compares only as much as is held, so a part that ends within "<!DOCTYPE" is refused for the
    // same reason as a complete one.
    if (rest.startsWith(DoctypeStart.first(std::min(rest.size(), DoctypeStart.size()))))
        fail(xmlDocumentTypeRefused());
    if (!rest.startsWith(CdataStart) || m_depth == 0)
        invalid(QStringLiteral("marcação desconhecida"));
    const qsizetype end = find("]]>", CdataStart.size());
    if (end < 0)
        fail(xmlEndsEarly());
    // Taken after find, which may have moved the buffer.
    const char *begin = m_buffer.constData() + m_pos + CdataStart.size();
    m_text = resolved(begin, m_buffer.constData() + m_pos + end, m_textScratch, Content::Cdata);
    m_pos += end + 3;
    return true;
}

// A declaration without an encoding passes, since XML then defaults to UTF-8. For
// encoding="UTF-8", `rest` is ="UTF-8" with quotes at 1 and 7, which leaves the five bytes between
// them. A missing or unclosed quote leaves the name empty, and that is refused.
void XmlScanner::checkDeclaration(QByteArrayView declaration)
{
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return;
    const QByteArrayView rest = declaration.sliced(at + 8).trimmed();
    const qsizetype quoteAt = rest.indexOf('"') >= 0 ? rest.indexOf('"') : rest.indexOf('\'');
    const qsizetype close = quoteAt < 0 ? -1 : rest.indexOf(rest[quoteAt], quoteAt + 1);
    const QByteArrayView encoding = close < 0 ? QByteArrayView() : rest.sliced(quoteAt + 1, close - quoteAt - 1);
    if (encoding.compare("UTF-8", Qt::CaseInsensitive) != 0 && encoding.compare("UTF8", Qt::CaseInsensitive) != 0)
        invalid(QStringLiteral("codificação que não é UTF-8"));
}

// The text up to the next markup; false for blanks outside the root element, skipped.
bool XmlScanner::textToken()
{
    const qsizetype end = find("<", 0);
    // When no '<' follows, find has read the part to its end, so the rest of the buffer is all
    // that remains; outside the root it may still be blanks.
    const qsizetype stop = end < 0 ? m_buffer.size() - m_pos : end;
    const char *begin = m_buffer.constData() + m_pos;
    if (m_depth == 0) {
        if (!isWhitespace(begin, begin + stop))
            invalid(QStringLiteral("texto fora do elemento raiz"));
        m_pos += stop;
        return false;
    }
    if (end < 0)
        fail(xmlEndsEarly());
    m_text = resolved(begin, begin + stop, m_textScratch, Content::Text);
    m_pos += stop;
    return true;
}

// The bytes as XML gives them: references resolved (not in CDATA), line ends as '\n' and,
// in an attribute value, blanks as spaces. A view of the bytes themselves when nothing changes,
// else of `scratch`. Control characters XML does not allow are refused.
QByteArrayView XmlScanner::resolved(const char *begin, const char *end, std::string &scratch, Content content) const
{
    const bool *special = content == Content::Attribute ? Classes.inAttribute
                        : content == Content::Cdata     ? Classes.inCdata
                                                        : Classes.inText;
    const char *p = begin;
    // Most values need no change; stopping at the first special byte lets them go out without a
    // copy.
    while (p != end && !special[uchar(*p)])
        ++p;
    if (p == end)
        return QByteArrayView(begin, end);
    const bool attribute = content == Content::Attribute;
    scratch.assign(begin, p);
    while (p != end) {
        const char c = *p++;
        if (c == '&' && content != Content::Cdata) {
            // A reference must close within 32 bytes of its '&', which bounds the search in a long
            // text.
            const char *semicolon = std::find(p, std::min(end, p + 32), ';');
            if (semicolon == std::min(end, p + 32))
                invalid(QStringLiteral("'&' sem referência"));
            appendReference(scratch, QByteArrayView(p, semicolon));
            p = semicolon + 1;
        } else if (c == '\r') {
            // "\r\n" counts as one line end: "a\r\nb" becomes "a\nb" in a text and "a b" in an
            // attribute value.
            if (p != end && *p == '\n')
                ++p;
            scratch += attribute ? ' ' : '\n';
        } else if (c == '\n' || c == '\t') {
            scratch += attribute ? ' ' : c;
        } else if (c == '<') {
            invalid(QStringLiteral("'<' num valor de atributo"));
        } else if (uchar(c) < 0x20) {
            invalid(QStringLiteral("caractere de controle"));
        } else {
            scratch += c;
        }
    }
    return QByteArrayView(scratch);
}

void XmlScanner::appendReference(std::string &out, QByteArrayView reference) const
{
    if (reference.startsWith('#')) {
        const bool hex = reference.startsWith("#x");
        const QByteArrayView digits = reference.sliced(hex ? 2 : 1);
        // The digits are checked first, so that signs and blanks are refused; a number too large
        // for toUInt clears `ok` as well. "#xE7" gives 231, while "#0" is refused by isXmlChar.
        bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
            return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        });
        const uint code = ok ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
        if (!ok || !isXmlChar(char32_t(code)))
            invalid(QStringLiteral("referência de caractere inválida"));
        appendUtf8(out, char32_t(code));
        return;
    }
    static constexpr std::pair<QByteArrayView, char> Predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto &[entity, c] : Predefined) {
        if (sameBytes(reference, entity)) {
            // The character goes straight to the output and is not scanned again: "&amp;lt;" gives
            // the text "&lt;".
            out += c;
            return;
        }
    }
    invalid(QStringLiteral("entidade não declarada: &%1;").arg(QString::fromUtf8(reference)));
}

bool XmlScanner::nextElement(QByteArrayView localName, int containerDepth)
{
    for (;;) {
        const Token token = next();
        if (token == Token::EndDocument)
            return false;
        // The depth is already lowered when an end element arrives, so this holds once the
        // container itself has closed; with 0 the search runs to the end of the part.
        if (token == Token::EndElement && m_depth < containerDepth)
            return false;
        if (token == Token::StartElement && sameBytes(m_localName, localName))
            return true;
    }
}

QByteArrayView XmlScanner::elementText()
{
    m_elementText.clear();
    // Needs the start element as the current token. Its own end, pending in the case of a
    // self-closing tag, takes the depth below `level` and ends the loop; a self-closing element
    // thus gives an empty text.
    const int level = m_depth;
    while (m_depth >= level) {
        const Token token = next();
        if (token == Token::EndDocument)
            fail(xmlEndsEarly());
        if (token == Token::Text)
            m_elementText.append(m_text.data(), size_t(m_text.size()));
    }
    // A view of m_elementText, overwritten by the next call.
    return QByteArrayView(m_elementText);
}

// Matches the name as written, prefix included. An absent attribute and an empty one both give an
// empty view.
QByteArrayView XmlScanner::attribute(QByteArrayView name) const
{
    for (const Attribute &a : m_attributes) {
        if (sameBytes(a.name, name))
            return a.value;
    }
    return {};
}

} // namespace cotacao::sheet
