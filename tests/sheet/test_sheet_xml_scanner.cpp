// The scanner of the large .xlsx parts against XmlPart (QXmlStreamReader), the reference: the
// same elements, attributes and texts for what XML allows, across chunk boundaries too, and a
// refusal for what it does not, with the same message where XmlPart's is fixed.
#include "ZipTestTools.h"

#include "sheet/XmlPart.h"
#include "sheet/XmlScanner.h"
#include "sheet/ZipArchive.h"

#include "data/Error.h"

#include <QtTest>

using namespace cotacao::sheet;
using namespace ziptest;
using namespace Qt::StringLiterals;

namespace {

// The entry name inside each test zip; the error messages quote it, and
// refusesWhatTheReferenceRefuses() checks for that.
const QString Part = u"parte.xml"_s;
// The attributes a trace shows, written without a prefix.
const QStringList TracedAttributes{u"r"_s, u"t"_s, u"s"_s, u"b"_s, u"y"_s};

// Start and end elements by local name, with the traced attributes, and the text between
// them joined; blanks outside the root element are left out.
struct Trace
{
    QStringList lines;
    // Text collected since the last start or end element and not yet in lines.
    QString text;

    // Called before each element line. The two readers may break a text at different places, at a
    // reference, a CDATA section or a chunk end, so the pieces are joined before they are
    // compared. Empty text adds no line.
    void flushText()
    {
        if (!text.isEmpty())
            lines.append(u"text "_s + text);
        text.clear();
    }
};

// Lets the cotacao::Error of a refused part through, as scannerTrace() does, so that errorOf() can
// catch it.
QStringList referenceTrace(const QByteArray &zip)
{
    ZipArchive archive(zip);
    XmlPart xml(archive, Part);
    Trace trace;
    for (auto token = xml.next(); token != QXmlStreamReader::EndDocument; token = xml.next()) {
        // Blanks around the root are dropped here, but scannerTrace() has no such check: a scanner
        // that reported the line break before <worksheet> would show an additional text line and
        // fail.
        if (token == QXmlStreamReader::Characters && xml.depth() > 0) {
            trace.text += xml.xml().text();
        } else if (token == QXmlStreamReader::StartElement) {
            trace.flushText();
            QString line = u"start "_s + xml.xml().name().toString();
            // The name is written even where the element lacks the attribute, so each start line
            // has the same five fields.
            for (const QString &name : TracedAttributes)
                line += u' ' + name + u'=' + xml.attribute(name);
            trace.lines.append(line);
        } else if (token == QXmlStreamReader::EndElement) {
            trace.flushText();
            trace.lines.append(u"end "_s + xml.xml().name().toString());
        }
    }
    return trace.lines;
}

// Must build its lines exactly as referenceTrace() does, since the two lists are compared whole.
// The scanner hands out UTF-8 bytes, converted here.
QStringList scannerTrace(const QByteArray &zip)
{
    ZipArchive archive(zip);
    XmlScanner xml(archive, Part);
    Trace trace;
    for (auto token = xml.next(); token != XmlScanner::Token::EndDocument; token = xml.next()) {
        if (token == XmlScanner::Token::Text) {
            trace.text += QString::fromUtf8(xml.text());
        } else if (token == XmlScanner::Token::StartElement) {
            trace.flushText();
            QString line = u"start "_s + QString::fromUtf8(xml.name());
            for (const QString &name : TracedAttributes)
                line += u' ' + name + u'=' + QString::fromUtf8(xml.attribute(name.toUtf8()));
            // The last branch takes any remaining token for an end element, so a new kind of token
            // would need its own branch.
            trace.lines.append(line);
        } else {
            trace.flushText();
            trace.lines.append(u"end "_s + QString::fromUtf8(xml.name()));
        }
    }
    return trace.lines;
}

// Returns an empty string when nothing was thrown, so a document accepted by mistake fails the
// caller's search for the message. Other exceptions are not caught and fail the test.
template<typename F>
QString errorOf(F read)
{
    try {
        read();
    } catch (const cotacao::Error &e) {
        return e.message();
    }
    return QString();
}

QByteArray partOf(const QByteArray &xml)
{
    return zipOf({{Part, xml}});
}

// Rows whose tags, references and blanks fall on every position of the 64 KiB chunks the
// part is unpacked in.
QByteArray manyCells()
{
    // The blanks and the x's vary with periods 7, 5 and 11, so rows differ in length and the chunk
    // ends drift through the markup. At a little over 100 bytes a row, 9000 rows make about 1 MB,
    // or some fifteen chunks. Every third row has a comment in place of an empty cell.
    QByteArray xml = "<sheetData>";
    for (int i = 0; i < 9000; ++i) {
        xml += "<row r=\"" + QByteArray::number(i + 1) + "\"" + QByteArray(i % 7, ' ') + "><c r=\"A"
             + QByteArray::number(i + 1) + "\" t='s'" + QByteArray(i % 5, ' ') + "><v>" + QByteArray::number(i)
             + "</v></c><c t=\"str\"><v>a&amp;b" + QByteArray(i % 11, 'x') + "&#233;\xE2\x82\xAC</v></c>"
             + (i % 3 ? "<c/>" : "<!-- nota -->") + "</row>\n";
    }
    return xml + "</sheetData>";
}

} // namespace

// Each _data function supplies documents to the test of the same name, which packs one into a zip
// and reads it. The class holds no state, so cases cannot affect each other.
class TestSheetXmlScanner : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheReferenceReads_data();
    void readsWhatTheReferenceReads();
    void refusesWhatTheReferenceRefuses_data();
    void refusesWhatTheReferenceRefuses();
    void refusesOtherEncodings_data();
    void refusesOtherEncodings();
};

void TestSheetXmlScanner::readsWhatTheReferenceReads_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("a sheet's cells") << QByteArray(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n<worksheet xmlns=\"urn:x\"><sheetData><row r=\"1\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>\n");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><a>x</a>");
    // The attribute decodes to <&A€"'>. In the text, &amp;amp; must become &amp; and stop there:
    // references are decoded once.
    QTest::newRow("references") << QByteArray(
        R"(<a r="&lt;&amp;&#65;&#x20AC;&quot;&apos;&gt;">x &gt; y &#233; &#x1F600; &amp;amp;</a>)");
    // Inside CDATA the &amp; is plain text, and the section joins the text on both sides of it
    // into one line.
    QTest::newRow("CDATA") << QByteArray("<a>antes <![CDATA[<não> & &amp; ]]> depois</a>");
    QTest::newRow("comments and instructions")
        << QByteArray("<?xml version='1.0'?><!-- c --><a><?pi x?><b/><!-- d -->x</a><!-- e --><?fim?>");
    // x:y and y are different attributes of one element, so this shows which of them a lookup of y
    // finds.
    QTest::newRow("prefixes") << QByteArray(R"(<x:a xmlns:x="urn:x"><x:b x:y="1" y="2" r="3"/></x:a>)");
    QTest::newRow("quotes and blanks") << QByteArray("<a  r = 'v\"'\n\tt=\"w'\" ><b\ns='1'\n/></a >");
    // In text, both \r\n and a lone \r become \n; in an attribute value each line end or tab
    // becomes a blank, giving "1 2 3 4".
    QTest::newRow("line ends") << QByteArray("<a r=\"1\r\n2\t3\n4\">um\r\ndois\rtrês\n<![CDATA[\r\n]]></a>");
    QTest::newRow("accents") << QByteArray("<a t=\"ação\">preço € \xF0\x9F\x98\x80</a>");
    QTest::newRow("cells across chunks") << manyCells();
    // Thirteen bytes repeated 30000 times, 390000 in all, so the text spans several chunks and has
    // both references and two-byte letters to split.
    QTest::newRow("text longer than a chunk") << "<a>" + QByteArray("ação &amp; ").repeated(30000) + "</a>";
    QTest::newRow("attribute longer than a chunk") << "<a r=\"" + QByteArray("x&lt;").repeated(40000) + "\"/>";
    // XML does not allow "--" within a comment, so each pair of hyphens is changed to "-.". The
    // content then ends in a dot, which keeps the closing "-->" well formed.
    QTest::newRow("comment longer than a chunk") << "<a><!--" + QByteArray(200000, '-').replace("--", "-.") + "--></a>";
}

void TestSheetXmlScanner::readsWhatTheReferenceReads()
{
    QFETCH(QByteArray, xml);
    const QByteArray zip = partOf(xml);
    QVERIFY(!zip.isEmpty());
    const QStringList reference = referenceTrace(zip);
    // Two empty traces would compare equal, so the reference must have produced something.
    QVERIFY(!reference.isEmpty());
    QCOMPARE(scannerTrace(zip), reference);
}

void TestSheetXmlScanner::refusesWhatTheReferenceRefuses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");
    QTest::newRow("document type") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>")
                                   << u"declaração de tipo de documento"_s;
    // The elements are also left open, so the depth has to be reported before the end of the data
    // is reached.
    QTest::newRow("deep nesting") << QByteArray("<x>").repeated(65) << u"aninhados fundo demais"_s;
    QTest::newRow("cut") << QByteArray("<a><b>texto") << u"termina antes do fim"_s;
    QTest::newRow("cut in a tag") << QByteArray("<a><b r=\"1") << u"termina antes do fim"_s;
    QTest::newRow("empty") << QByteArray() << u"termina antes do fim"_s;
    // More than 64 KiB of text, so the missing end shows up after the first chunk has been used.
    QTest::newRow("cut after a chunk") << "<a>" + QByteArray(100000, 'x') << u"termina antes do fim"_s;
    QTest::newRow("mismatched end") << QByteArray("<a><b></a>") << u"XML inválido"_s;
    QTest::newRow("end without start") << QByteArray("<a></a></b>") << u"XML inválido"_s;
    QTest::newRow("undeclared entity") << QByteArray("<a>&nbsp;</a>") << u"XML inválido"_s;
    QTest::newRow("bare ampersand") << QByteArray("<a>a & b</a>") << u"XML inválido"_s;
    QTest::newRow("reference to a control character") << QByteArray("<a>&#1;</a>") << u"XML inválido"_s;
    QTest::newRow("control character") << QByteArray("<a>\x01</a>") << u"XML inválido"_s;
    // The byte C3 starts a two-byte sequence, and "(" cannot continue it.
    QTest::newRow("not UTF-8") << QByteArray("<a>\xC3(</a>") << u"XML inválido"_s;
    QTest::newRow("repeated attribute") << QByteArray("<a r=\"1\" r=\"2\"/>") << u"XML inválido"_s;
    QTest::newRow("attribute without quotes") << QByteArray("<a r=1/>") << u"XML inválido"_s;
    QTest::newRow("attributes without a blank") << QByteArray("<a r=\"1\"t=\"2\"/>") << u"XML inválido"_s;
    QTest::newRow("'<' in a value") << QByteArray("<a r=\"<\"/>") << u"XML inválido"_s;
    QTest::newRow("bad name") << QByteArray("<1a/>") << u"XML inválido"_s;
    QTest::newRow("text after the root") << QByteArray("<a/>x") << u"XML inválido"_s;
    QTest::newRow("second root") << QByteArray("<a/><b/>") << u"XML inválido"_s;
    QTest::newRow("declaration not first") << QByteArray("<a/><?xml version=\"1.0\"?>") << u"XML inválido"_s;
}

void TestSheetXmlScanner::refusesWhatTheReferenceRefuses()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);
    const QByteArray zip = partOf(xml);
    QVERIFY(!zip.isEmpty());
    // The reference must refuse the document too, which keeps the expected messages true to it.
    const QString reference = errorOf([&] { referenceTrace(zip); });
    const QString scanner = errorOf([&] { scannerTrace(zip); });
    QVERIFY2(reference.contains(message), qPrintable(reference));
    QVERIFY2(scanner.contains(message), qPrintable(scanner));
    QVERIFY2(scanner.contains(u"na parte \"parte.xml\""_s), qPrintable(scanner));
    // For malformed XML the two readers may word the details differently, so only the common
    // phrase is required; the other messages must match in full.
    if (!message.startsWith(u"XML inválido"_s))
        QCOMPARE(scanner, reference);
}

// The parts Excel and LibreOffice write are UTF-8; another encoding is refused by name.
void TestSheetXmlScanner::refusesOtherEncodings_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("declared Latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE7</a>");
    // The bytes here are plain ASCII and would read well as UTF-8, so the refusal has to come from
    // the declaration.
    QTest::newRow("declared UTF-16") << QByteArray("<?xml version=\"1.0\" encoding='UTF-16'?><a/>");
    // Ten bytes with NULs among them, hence the explicit length. There is no declaration, so the
    // byte order mark alone must give the encoding away.
    QTest::newRow("UTF-16 byte order mark") << QByteArray("\xFF\xFE<\0a\0/\0>\0", 10);
}

void TestSheetXmlScanner::refusesOtherEncodings()
{
    QFETCH(QByteArray, xml);
    const QByteArray zip = partOf(xml);
    const QString error = errorOf([&] { scannerTrace(zip); });
    // The reference reader is not run here, since the rule is the scanner's own: the message must
    // mention UTF-8 as well as the invalid XML.
    QVERIFY2(error.contains(u"XML inválido"_s) && error.contains(u"UTF-8"_s), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestSheetXmlScanner)
#include "test_sheet_xml_scanner.moc"
