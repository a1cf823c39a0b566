/*
 * Exercises DirectoryFile against real files: the exact bytes it writes, what it accepts or
 * refuses on load, how passwords are protected, and how a save replaces the old file. Qt Test runs
 * init before every test and every data row, so each starts with a fresh temporary directory that
 * holds neither a directory file nor a key. Tests save or write raw bytes at m_path, then check
 * the result through load or by reading the bytes back.
 */
#include "FileSizeLimit.h"
#include "data/Error.h"
#include "data/directory/ClientDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace cotacao;
using namespace cotacao::data::directory;
using namespace Qt::StringLiterals;

namespace {

// An unopenable file gives an empty array, the same as an empty one, so callers compare with
// content they know is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Has to return void because QVERIFY and QCOMPARE leave the function with a bare return when they
// fail.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The first entry holds all five XML special characters and a backslash, the second accented
// letters and no password, and the third repeats the first name without a CNPJ. Names are
// therefore not unique keys, and empty fields must survive a round trip.
const QList<ClientEntry> kGolden = {
    {u"A&B <\"Cia\"> D'Ouro"_s, u"11.222.333/0001-81"_s, u"srv\\compras"_s, u"SENHA1"_s},
    {QString::fromUtf8("CONSTRUÇÃO ÉPICA"), u"00.000.000/0006-04"_s, u"10.0.0.1:2110"_s, u""_s},
    {u"A&B <\"Cia\"> D'Ouro"_s, u""_s, u"outro"_s, u"X"_s},
};

// Builds a packet in the older form, with a Senha column 10 wide for clear text and a CHANGE_LOG
// parameter. The rows go in unescaped, so callers pass finished XML.
QByteArray clearPacket(const QByteArray &rows)
{
    return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
           "<FIELDS><FIELD attrname=\"Nome\" fieldtype=\"string\" WIDTH=\"50\"/>"
           "<FIELD attrname=\"CNPJ\" fieldtype=\"string\" WIDTH=\"18\"/>"
           "<FIELD attrname=\"Endereco\" fieldtype=\"string\" WIDTH=\"100\"/>"
           "<FIELD attrname=\"Senha\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS>"
           "<PARAMS CHANGE_LOG=\"1 0 4\"/></METADATA><ROWDATA>"
         + rows + "</ROWDATA></DATAPACKET>";
}

} // namespace

class TestDirectoryFile final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesTheFileForm();
    void writesAnEmptyDirectory();
    void roundTripsEveryEntry();
    void readsClearPasswordsAndProtectsThemOnSave();
    void anotherUsersPasswordIsLeftBlank();
    void missingAndEmptyFilesAreEmptyDirectories();
    void refusesWhatIsNotADirectory_data();
    void refusesWhatIsNotADirectory();
    void cutsValuesToTheirFields();
    void failedSaveKeepsTheOldFile();
    void savingReplacesTheFileAtOnce();

private:
    // Builds a new object on each call, so a save followed by a load has to pass through the disk
    // and the key path, with no state carried over in memory.
    DirectoryFile file() const { return DirectoryFile(m_path, SenhaProtector(m_key)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QString m_key;
};

void TestDirectoryFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("CotacaoClientes.xml"));
    // The parent directories do not exist yet; saving a password has to work all the same.
    m_key = m_dir->filePath(QStringLiteral("config/cotacao/chave-senhas"));
}

void TestDirectoryFile::writesTheFileForm()
{
    file().save(kGolden);
    QByteArray bytes = readAll(m_path);
    // The protected passwords are random; everything else is fixed byte for byte.
    const QByteArray expected = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                "<FIELD attrname=\"Nome\" fieldtype=\"string\" WIDTH=\"50\"/>"
                                "<FIELD attrname=\"CNPJ\" fieldtype=\"string\" WIDTH=\"18\"/>"
                                "<FIELD attrname=\"Endereco\" fieldtype=\"string\" WIDTH=\"100\"/>"
                                "<FIELD attrname=\"Senha\" fieldtype=\"string\" WIDTH=\"81\"/>"
                                "</FIELDS><PARAMS/></METADATA><ROWDATA>"
                                "<ROW Nome=\"A&amp;B &lt;&quot;Cia&quot;&gt; D&apos;Ouro\" CNPJ=\"11.222.333/0001-81\" "
                                "Endereco=\"srv&#092;compras\" Senha=\"@\"/>"
                                "<ROW Nome=\"CONSTRU\xC7\xC3O \xC9PICA\" CNPJ=\"00.000.000/0006-04\" "
                                "Endereco=\"10.0.0.1:2110\"/>"
                                "<ROW Nome=\"A&amp;B &lt;&quot;Cia&quot;&gt; D&apos;Ouro\" Endereco=\"outro\" Senha=\"@\"/>"
                                "</ROWDATA></DATAPACKET>";
    // The prefix enc1: has 5 characters and the Base64 text 76, which together make the 81
    // declared as the Senha width. A change to the protected format must change both numbers.
    const QRegularExpression senha(QStringLiteral("Senha=\"enc1:[A-Za-z0-9+/=]{76}\""));
    // Latin-1 maps each byte to one character and back, so masking through QString keeps the
    // comparison exact to the byte. Senha is left out of the second row altogether because that
    // entry has no password.
    const QString masked = QString::fromLatin1(bytes).replace(senha, QStringLiteral("Senha=\"@\""));
    QCOMPARE(masked.toLatin1(), expected);
    QVERIFY(!bytes.contains("SENHA1"));
}

void TestDirectoryFile::writesAnEmptyDirectory()
{
    file().save({});
    QVERIFY(readAll(m_path).endsWith("WIDTH=\"81\"/></FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>"));
    QVERIFY(!QFile::exists(m_key)); // no password, no key needed
}

void TestDirectoryFile::roundTripsEveryEntry()
{
    file().save(kGolden);
    const LoadedDirectory loaded = file().load();
    QCOMPARE(loaded.entries, kGolden);
    QVERIFY(loaded.unreadableSenhas.isEmpty());
}

// Covers the move from clear to protected passwords. The row with RowState 4 loads, the one with
// RowState 1 is dropped, and a row without the attribute loads. The text enc1:abc has the prefix
// but not the full protected form, so it counts as a clear password and must come back unchanged
// after being saved.
void TestDirectoryFile::readsClearPasswordsAndProtectsThemOnSave()
{
    writeAll(m_path, clearPacket("<ROW RowState=\"4\" Nome=\"ACME\" CNPJ=\"11.222.333/0001-81\" "
                                 "Endereco=\"acme\" Senha=\"CLARA123\"/>"
                                 "<ROW RowState=\"1\" Nome=\"VELHA\" Senha=\"VELHA\"/>"
                                 "<ROW Nome=\"ENC\" Senha=\"enc1:abc\"/>"));
    LoadedDirectory loaded = file().load();
    const QList<ClientEntry> expected = {{u"ACME"_s, u"11.222.333/0001-81"_s, u"acme"_s, u"CLARA123"_s},
                                         {u"ENC"_s, u""_s, u""_s, u"enc1:abc"_s}};
    QCOMPARE(loaded.entries, expected);

    file().save(loaded.entries);
    const QByteArray saved = readAll(m_path);
    QVERIFY(!saved.contains("CLARA123"));
    QVERIFY(!saved.contains("RowState"));
    QVERIFY(!saved.contains("CHANGE_LOG"));
    QVERIFY(!saved.contains("VELHA"));
    QCOMPARE(file().load().entries, expected);
}

void TestDirectoryFile::anotherUsersPasswordIsLeftBlank()
{
    file().save(kGolden);
    const QString otherKey = m_dir->filePath(QStringLiteral("other/chave"));
    DirectoryFile other(m_path, SenhaProtector(otherKey));
    // The result is thrown away; the call is there for the key it leaves at otherKey, so that the
    // load meets a different key and not an absent one.
    SenhaProtector(otherKey).protect(QStringLiteral("x"));
    const LoadedDirectory loaded = other.load();
    QCOMPARE(loaded.entries.size(), 3);
    QCOMPARE(loaded.entries.at(0).senha, QString());
    QCOMPARE(loaded.entries.at(0).endereco, kGolden.at(0).endereco);
    // The second entry has no password and is not reported. The first and third share a name,
    // which is listed twice: one item for each affected entry, in file order.
    QCOMPARE(loaded.unreadableSenhas, QStringList({kGolden.at(0).nome, kGolden.at(2).nome}));
    const QString message = unreadableSenhaMessage(loaded.unreadableSenhas);
    QVERIFY(message.contains(kGolden.at(0).nome));
    QVERIFY(message.contains(QStringLiteral("Alterar cliente")));
}

// A missing file and a file of zero bytes both load as no entries without throwing; exists() tells
// them apart. Saving over the empty file must work too.
void TestDirectoryFile::missingAndEmptyFilesAreEmptyDirectories()
{
    QVERIFY(!file().exists());
    QVERIFY(file().load().entries.isEmpty());
    writeAll(m_path, {});
    QVERIFY(file().exists());
    QVERIFY(file().load().entries.isEmpty());
    file().save({kGolden.at(1)});
    QCOMPARE(file().load().entries, QList<ClientEntry>{kGolden.at(1)});
}

void TestDirectoryFile::refusesWhatIsNotADirectory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The explicit length is needed because the bytes include zeros, where a plain C string would
    // end.
    QTest::newRow("binary packet") << QByteArray("\x96\x19\xE0\xBD\0\0", 6) << QStringLiteral("formato binário");
    // The first 300 bytes stop inside the FIELD element for Senha, so the XML breaks off before
    // any row.
    QTest::newRow("damaged") << clearPacket("<ROW Nome=\"A\"").left(300) << QStringLiteral("danificado");
    QTest::newRow("column missing") << QByteArray(
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"Nome\" fieldtype=\"string\" "
        "WIDTH=\"50\"/><FIELD attrname=\"CNPJ\" fieldtype=\"string\" WIDTH=\"18\"/>"
        "<FIELD attrname=\"Senha\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS>"
        "</METADATA><ROWDATA/></DATAPACKET>")
                                    << QStringLiteral("coluna Endereco");
}

void TestDirectoryFile::refusesWhatIsNotADirectory()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    writeAll(m_path, bytes);
    try {
        file().load();
        // Reached only if load throws nothing; without it, a file that was wrongly accepted would
        // pass the test.
        QFAIL("loaded");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(m_path)), qPrintable(e.message()));
    }
    // A refused load must leave the file as it was.
    QCOMPARE(readAll(m_path), bytes);
}

// Each value is longer than its column: 60 against 50, 20 against 18, 120 against 100 and 12
// against 10. Load shortens them and does not refuse the row.
void TestDirectoryFile::cutsValuesToTheirFields()
{
    writeAll(m_path, clearPacket("<ROW Nome=\"" + QByteArray(60, 'N') + "\" CNPJ=\"" + QByteArray(20, '1')
                                 + "\" Endereco=\"" + QByteArray(120, 'E') + "\" Senha=\"" + QByteArray(12, 'S') + "\"/>"));
    const ClientEntry entry = file().load().entries.value(0);
    QCOMPARE(entry.nome.size(), kNomeWidth);
    QCOMPARE(entry.cnpj.size(), kCnpjWidth);
    QCOMPARE(entry.endereco.size(), kEnderecoWidth);
    QCOMPARE(entry.senha.size(), kSenhaWidth);
}

void TestDirectoryFile::failedSaveKeepsTheOldFile()
{
    file().save(kGolden);
    const QByteArray before = readAll(m_path);
    QList<ClientEntry> more = kGolden;
    more.append({u"NOVO"_s, u""_s, u"novo"_s, u"N"_s});
    try {
        // The first save has already created the key, so the limit hits the directory file. It
        // ends with the try block, before the checks below read the disk.
        const testsupport::FileSizeLimit limit(64);
        file().save(more);
        QFAIL("saved beyond the size limit");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("não pôde ser gravado")), qPrintable(e.message()));
    }
    QCOMPARE(readAll(m_path), before);
    // Finding just the one file shows that the failed save left no partial file beside it. The
    // key's folder is not listed because QDir::Files skips directories.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("CotacaoClientes.xml")});
}

void TestDirectoryFile::savingReplacesTheFileAtOnce()
{
    file().save(kGolden);
    // A reader holding the old file keeps reading the old content: the new one comes in by
    // rename, never by rewriting in place.
    QFile old(m_path);
    // Opened before the second save and read only after it: rewriting in place would show the new
    // content through this handle.
    QVERIFY(old.open(QIODevice::ReadOnly));
    file().save({});
    QVERIFY(old.readAll().contains("srv&#092;compras"));
    QVERIFY(readAll(m_path).endsWith("<ROWDATA></ROWDATA></DATAPACKET>"));
}

QTEST_GUILESS_MAIN(TestDirectoryFile)
#include "test_directory_file.moc"
