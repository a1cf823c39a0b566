/*
 * Checks the XML that writeDataPacket produces and what readDataPacket makes of good, odd and
 * broken input. The writer is held to exact bytes, then a round trip feeds its output to the
 * reader. The reader's own cases sit in two tables of whole files: one gives the names expected
 * from the first column, the other a fragment of the expected Error message. Many of those files
 * come from nomePacket, which wraps row text in a packet with the single column Nome, so a table
 * row shows little beyond the part under test.
 */
#include "data/Error.h"
#include "data/directory/DataPacket.h"

#include <QTest>

using namespace cotacao;
using namespace cotacao::data::directory;
using namespace Qt::StringLiterals;

namespace {

// The two spaces at the end belong to the bytes the writer must produce; the golden text below
// spells them out as well.
const QByteArray kDeclaration("<?xml version=\"1.0\" standalone=\"yes\"?>  ");
// Leaves DATAPACKET open, so its user must add the row data and the closing tag. Two cases rely on
// this to build a packet with a short ROWDATA and one with none.
const QByteArray kNomeOnly("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                           "<FIELD attrname=\"Nome\" fieldtype=\"string\" WIDTH=\"50\"/>"
                           "</FIELDS><PARAMS/></METADATA>");

// A case can pass its own head to put a byte-order mark, another declaration or bare white space
// in front of the root element.
QByteArray nomePacket(const QByteArray &rows, const QByteArray &head = kDeclaration)
{
    return head + kNomeOnly + "<ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

QStringList namesOf(const DataPacket &packet)
{
    QStringList names;
    // value(0) gives an empty string for a row without cells, where at(0) would assert.
    for (const QStringList &row : packet.rows)
        names.append(row.value(0));
    return names;
}

} // namespace

class TestDirectoryPacket final : public QObject
{
    Q_OBJECT

private slots:
    void writesTheGoldenDirectory();
    void writesAnEmptyDirectory();
    void readsBackWhatItWrote();
    // QTest calls the _data slot first, then runs the slot of the same name once for each row it
    // added.
    void loaderAccepts_data();
    void loaderAccepts();
    void loaderRefuses_data();
    void loaderRefuses();
};

void TestDirectoryPacket::writesTheGoldenDirectory()
{
    DataPacket packet;
    packet.fields = {{u"Nome"_s, 50}, {u"CNPJ"_s, 18}, {u"Endereco"_s, 100}, {u"Senha"_s, 81}};
    // Cells are matched to fields by position. The rows cover the five XML special characters, a
    // backslash, control characters, accented letters and a row with nothing in it.
    packet.rows = {
        {u"A&B <\"Cia\"> D'Ouro"_s, u"11.222.333/0001-81"_s, u"srv\\compras"_s, u""_s},
        {QString::fromUtf8("CONSTRUÇÃO ÉPICA"), u""_s, u"a\tb\r\nc"_s, u"enc1:x+/="_s},
        {u""_s, u""_s, u""_s, u""_s},
    };
    // An empty cell leaves its attribute out, so the last row shrinks to a bare ROW. Backslash,
    // tab, CR and LF become three-digit decimal references, for example &#092; for the backslash.
    // Accented letters go out as single Windows-1252 bytes, Ç as C7, although the declaration
    // names no encoding.
    const QByteArray expected = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                "<FIELD attrname=\"Nome\" fieldtype=\"string\" WIDTH=\"50\"/>"
                                "<FIELD attrname=\"CNPJ\" fieldtype=\"string\" WIDTH=\"18\"/>"
                                "<FIELD attrname=\"Endereco\" fieldtype=\"string\" WIDTH=\"100\"/>"
                                "<FIELD attrname=\"Senha\" fieldtype=\"string\" WIDTH=\"81\"/>"
                                "</FIELDS><PARAMS/></METADATA><ROWDATA>"
                                "<ROW Nome=\"A&amp;B &lt;&quot;Cia&quot;&gt; D&apos;Ouro\" CNPJ=\"11.222.333/0001-81\" "
                                "Endereco=\"srv&#092;compras\"/>"
                                "<ROW Nome=\"CONSTRU\xC7\xC3O \xC9PICA\" Endereco=\"a&#009;b&#013;&#010;c\" "
                                "Senha=\"enc1:x+/=\"/>"
                                "<ROW/>"
                                "</ROWDATA></DATAPACKET>";
    QCOMPARE(writeDataPacket(packet), expected);
}

void TestDirectoryPacket::writesAnEmptyDirectory()
{
    DataPacket packet;
    packet.fields = {{QStringLiteral("Nome"), 50}};
    const QByteArray written = writeDataPacket(packet);
    // With no rows, ROWDATA still gets a start and an end tag, not the short form that the reader
    // also accepts.
    QVERIFY(written.endsWith("<PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>"));
    QVERIFY(!written.contains('\n'));
}

void TestDirectoryPacket::readsBackWhatItWrote()
{
    DataPacket packet;
    packet.fields = {{QStringLiteral("Nome"), 50}, {QStringLiteral("Endereco"), 100}};
    // The tab and line break survive because they are written as references: an XML parser turns
    // the raw characters into spaces inside an attribute. The empty Nome in the last row is not
    // written, so the reader must put an empty string back in its place to keep Endereco second.
    packet.rows = {
        {QStringLiteral("A&B <\"Cia\"> D'Ouro"), QStringLiteral("srv\\compras")},
        {QString::fromUtf8("ÇÃÉ € œ"), QStringLiteral("a\tb\r\nc")},
        {QStringLiteral(""), QStringLiteral("só endereço")},
    };
    const DataPacket read = readDataPacket(writeDataPacket(packet));
    QCOMPARE(read.fields.size(), 2);
    QCOMPARE(read.fields.at(1).name, QStringLiteral("Endereco"));
    QCOMPARE(read.fields.at(1).width, 100);
    QCOMPARE(read.rows, packet.rows);
}

void TestDirectoryPacket::loaderAccepts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("names");

    // Apart from 32, these states have bit 1 or bit 2 set, alone or combined: 6 is 2+4, 9 is 1+8,
    // 10 is 2+8. The neighbours A and B carry no RowState and must be listed.
    for (int state : {1, 2, 3, 6, 9, 10, 32}) {
        QTest::addRow("RowState %d skipped", state) << nomePacket(
            "<ROW Nome=\"A\"/><ROW RowState=\"" + QByteArray::number(state) + "\" Nome=\"OLD\"/><ROW Nome=\"B\"/>")
                                                    << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    }
    // Neither bit 1 nor bit 2 is set here (12 is 4+8), so the row counts as current.
    for (int state : {4, 8, 12}) {
        QTest::addRow("RowState %d listed", state)
            << nomePacket("<ROW RowState=\"" + QByteArray::number(state) + "\" Nome=\"A\"/>")
            << QStringList{QStringLiteral("A")};
    }
    // RowState alone decides: of the states 4, 1 and 8 the middle row is dropped, whatever the log
    // in PARAMS says.
    QTest::newRow("CHANGE_LOG ignored") << QByteArray(
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
        "<METADATA><FIELDS><FIELD attrname=\"Nome\" fieldtype=\"string\" "
        "WIDTH=\"50\"/></FIELDS><PARAMS CHANGE_LOG=\"1 0 4 2 1 8\"/></METADATA>"
        "<ROWDATA><ROW RowState=\"4\" Nome=\"NOVO\"/><ROW RowState=\"1\" "
        "Nome=\"VELHO\"/><ROW RowState=\"8\" Nome=\"ALTERADO\"/></ROWDATA>"
        "</DATAPACKET>") << QStringList{QStringLiteral("NOVO"), QStringLiteral("ALTERADO")};
    // Numeric references from 128 up to 159 follow Windows-1252, so &#128; gives the same euro
    // sign as &#x20AC;. U+4E2D has no place in that code page and becomes a question mark.
    QTest::newRow("entities and references")
        << nomePacket("<ROW Nome=\"&lt;&gt;&amp;&apos;&quot; &#199;&#xC3;&#x20AC;&#128; "
                      "&#x4E2D;&#092;\"/>")
        << QStringList{QString::fromUtf8("<>&'\" ÇÃ€€ ?\\")};
    QTest::newRow("Windows-1252 bytes") << nomePacket("<ROW Nome=\"CONSTRU\xC7\xC3O \x80\"/>")
                                        << QStringList{QString::fromUtf8("CONSTRUÇÃO €")};
    // The mark alone selects UTF-8. C5 81 decodes to U+0141, which Windows-1252 lacks, hence the
    // question mark.
    QTest::newRow("UTF-8 by byte-order mark")
        << nomePacket("<ROW Nome=\"CONSTRU\xC3\x87\xC3\x83O \xC5\x81\"/>", "\xEF\xBB\xBF")
        << QStringList{QString::fromUtf8("CONSTRUÇÃO ?")};
    QTest::newRow("UTF-8 declared in lower case")
        << nomePacket("<ROW Nome=\"\xC3\x89\"/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>")
        << QStringList{QString::fromUtf8("É")};
    // C9 opens a two-byte UTF-8 sequence but C7 cannot continue it, so the text is read as
    // Windows-1252 instead.
    QTest::newRow("UTF-8 declared but invalid")
        << nomePacket("<ROW Nome=\"\xC9\xC7\"/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
        << QStringList{QString::fromUtf8("ÉÇ")};
    // The declared name is not followed to the letter: byte 89 comes out as the per mille sign of
    // Windows-1252, while ISO-8859-1 has a control character there.
    QTest::newRow("other encoding declared")
        << nomePacket("<ROW Nome=\"\xC3\x89\"/>", "<?xml version='1.0' encoding='ISO-8859-1'?>")
        << QStringList{QString::fromUtf8("Ã‰")};
    // XML allows nothing before its declaration, so a strict parser would refuse this file; the
    // reader has to get past the white space first.
    QTest::newRow("leading white space") << " \r\n\t" + nomePacket("<ROW Nome=\"A\"/>") << QStringList{QStringLiteral("A")};
    QTest::newRow("no declaration") << nomePacket("<ROW Nome=\"A\"/>", "\n ") << QStringList{QStringLiteral("A")};
    QTest::newRow("empty directory, start and end tag") << nomePacket("") << QStringList{};
    QTest::newRow("empty directory, short form") << QByteArray(kNomeOnly + "<ROWDATA/></DATAPACKET>") << QStringList{};
    QTest::newRow("row without a name") << nomePacket("<ROW/><ROW Nome=\"B\"/>")
                                        << QStringList{QStringLiteral(""), QStringLiteral("B")};
    // The case differs between attrname and the row's attribute, so the match between them must
    // ignore it.
    QTest::newRow("column names in another case")
        << QByteArray("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"NOME\" "
                      "fieldtype=\"string\" WIDTH=\"50\"/></FIELDS></METADATA><ROWDATA>"
                      "<ROW nome=\"A\"/></ROWDATA></DATAPACKET>")
        << QStringList{QStringLiteral("A")};
    QTest::newRow("comments and unknown elements")
        << nomePacket("<!-- x --><ROW Nome=\"A\"><X/></ROW><EXTRA Nome=\"B\"/>") << QStringList{QStringLiteral("A")};
}

void TestDirectoryPacket::loaderAccepts()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    // An Error that left the slot would end the whole run; caught here, it fails one table row and
    // shows its message.
    try {
        QCOMPARE(namesOf(readDataPacket(file)), names);
    } catch (const Error &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestDirectoryPacket::loaderRefuses_data()
{
    QTest::addColumn<QByteArray>("file");
    // A fragment of the message is enough, but it tells the kinds of refusal apart: binary file,
    // damaged file, or XML that is no packet.
    QTest::addColumn<QString>("message");

    // The explicit length matters, since the data holds zero bytes and the constructor would
    // otherwise stop at the first one.
    QTest::newRow("binary packet") << QByteArray("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8)
                                   << QStringLiteral("formato binário");
    // The declaration takes 40 bytes and the metadata up to the end of FIELDS another 107, so 150
    // cuts three characters into the PARAMS tag.
    QTest::newRow("cut short") << nomePacket("<ROW Nome=\"A\"/>").left(150) << QStringLiteral("danificado");
    QTest::newRow("broken tag") << nomePacket("<ROW Nome=\"A/>") << QStringLiteral("danificado");
    // XML predefines just five entities, and eacute, known from HTML, is not among them.
    QTest::newRow("undefined entity") << nomePacket("<ROW Nome=\"&eacute;\"/>") << QStringLiteral("danificado");
    QTest::newRow("zero byte inside") << nomePacket(QByteArray("<ROW Nome=\"A\0B\"/>", 17)) << QStringLiteral("danificado");
    QTest::newRow("content after the packet") << nomePacket("") + "<DATAPACKET/>" << QStringLiteral("danificado");
    QTest::newRow("declaration not closed")
        << QByteArray("<?xml version=\"1.0\" <DATAPACKET/>") << QStringLiteral("danificado");
    // A state that is no number condemns the whole file; the row is neither skipped nor listed.
    QTest::newRow("bad row state") << nomePacket("<ROW RowState=\"x\" Nome=\"A\"/>") << QStringLiteral("danificado");
    QTest::newRow("other root") << QByteArray("<html><body/></html>") << QStringLiteral("não é um pacote");
    // Refused although the root element has the right name: a document type is not accepted in
    // front of it.
    QTest::newRow("document type") << QByteArray("<!DOCTYPE DATAPACKET [<!ENTITY a \"aaaa\">]><DATAPACKET/>")
                                   << QStringLiteral("não é um pacote");
    // An empty directory needs an empty ROWDATA; leaving the element out counts as damage.
    QTest::newRow("no rows") << QByteArray(kNomeOnly + "</DATAPACKET>") << QStringLiteral("danificado");
    QTest::newRow("text only") << QByteArray("Nome;CNPJ\nA;1\n") << QStringLiteral("danificado");
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE<\0D\0", 6) << QStringLiteral("danificado");
}

void TestDirectoryPacket::loaderRefuses()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    try {
        readDataPacket(file);
        // Reached when no Error was thrown, which is itself the failure.
        QFAIL("the packet was read");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestDirectoryPacket)
#include "test_directory_packet.moc"
