// The reader against damaged and hostile files: each gives a clear error, none a crash.
#include "SheetTestTools.h"

#include "sheet/CompoundFile.h"
#include "sheet/PriceSheet.h"
#include "sheet/WorkbookReader.h"

#include "data/Error.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace cotacao::sheet;
using namespace sheettest;

namespace {

// Reads a little-endian field at any alignment. There is no bounds check: four bytes must exist
// from that offset on.
quint32 u32At(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The array is taken by value, so the caller's file stays intact and can serve the next case. As
// many bytes are replaced as are given, so later offsets do not move.
QByteArray patched(QByteArray b, qsizetype at, const QByteArray &bytes)
{
    b.replace(at, bytes.size(), bytes);
    return b;
}

// A price sheet by our writer: regular sectors, stream from sector 0 on.
QByteArray regularFile()
{
    // Forty items keep the stream out of the mini stream; the offsets used in damagedFiles_data()
    // rely on regular sectors.
    QList<PriceRow> items;
    for (int i = 0; i < 40; ++i)
        items.append({QStringLiteral("C%1").arg(i),
                      QStringLiteral("Produto %1").arg(i),
                      QStringLiteral("Fab"),
                      i,
                      i * 1.5,
                      {},
                      QStringLiteral("obs")});
    return writePriceSheet(items);
}

qsizetype fatOffset(const QByteArray &file)
{
    // Header field 76 holds the number of the first FAT sector. The header fills the first 512
    // bytes, so sector n starts at (n + 1) * 512: sector 3 at 2048. Widening before the addition
    // keeps a huge number from wrapping.
    return (qsizetype(u32At(file, 76)) + 1) * 512;
}

qsizetype directoryOffset(const QByteArray &file)
{
    // The same sum for header field 48, the first directory sector.
    return (qsizetype(u32At(file, 48)) + 1) * 512;
}

CraftedBook bookWithText()
{
    // One shared text, a cell at A1 that refers to it by index 0, and the number 2 at B1: small
    // enough for a damaged case to replace a single part.
    CraftedBook b;
    b.globals = record(0x00FC, le32(1) + le32(1) + unicodeString16(QStringLiteral("texto"), false));
    b.sheetRecords = {record(0x00FD, cellHead(0, 0) + le32(0)), record(0x0203, cellHead(0, 1) + le64(2))};
    return b;
}

// Applies the change before the file is built, so the container around it stays consistent and the
// damage lies in the records alone. The parameter is a plain function pointer, so a lambda passed
// here cannot capture anything.
QByteArray craftedWith(void (*change)(CraftedBook &))
{
    CraftedBook b = bookWithText();
    change(b);
    return craftedFile(b, QStringLiteral("Workbook"), true);
}

// Reads and reports how it ended: "" on success, the error's message otherwise.
QString outcome(const QByteArray &file)
{
    // Only the project's own Error counts as a proper refusal. Another exception type is not
    // caught here and makes the test fail.
    try {
        const Workbook wb = readWorkbook(file);
        for (const Sheet &s : wb.sheets())
            s.cells(); // the displayed texts too
        return QString();
    } catch (const cotacao::Error &e) {
        // An empty message would look like success to the callers, so it is replaced by a visible
        // marker.
        return e.message().isEmpty() ? QStringLiteral("<empty message>") : e.message();
    }
}

} // namespace

class TestSheetHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedFiles_data();
    void damagedFiles();
    void everyTruncationFailsCleanly();
    void randomCorruptionNeverCrashes();
    void largeFileDifatChecked();
    void unreadableFileNamesThePath();

private:
    // Filled once in initTestCase(), which Qt Test runs before the data functions that patch
    // copies of it.
    QByteArray m_regular;
};

void TestSheetHostile::initTestCase()
{
    m_regular = regularFile();
    // The undamaged file has to be readable; otherwise the errors expected later would prove
    // nothing.
    QVERIFY(outcome(m_regular).isEmpty());
    QCOMPARE(u32At(m_regular, 44), 1u); // one FAT sector, as the offsets below assume
}

void TestSheetHostile::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    const QByteArray &f = m_regular;
    const qsizetype fat = fatOffset(f);
    const qsizetype dir = directoryOffset(f);
    // Directory entries take 128 bytes. Entry 0 is the root, and entry 1 describes the workbook
    // stream.
    const qsizetype streamEntry = dir + 128;

    QTest::newRow("empty file") << QByteArray() << "está vazio";
    QTest::newRow("plain text") << QByteArray("Codigo;Preco\n1;2\n") << "não é uma planilha do Excel 97-2003";
    QTest::newRow("xlsx") << QByteArray("PK\x03\x04 rest of a zip") << "Excel 2007 ou posterior";
    QTest::newRow("header cut") << f.left(300) << "curto demais";
    // The header is whole but names a FAT sector for which no data follows.
    QTest::newRow("header only") << f.left(512) << "tabela de alocação inválido";
    QTest::newRow("cut in the middle") << f.left(f.size() / 2) << "além do fim do arquivo";
    QTest::newRow("byte order mark") << patched(f, 28, le16(0x1234)) << "ordem de bytes";
    QTest::newRow("huge sector shift") << patched(f, 30, le16(30)) << "tamanho de setor inválido";
    QTest::newRow("mini sector shift") << patched(f, 32, le16(40)) << "minissetor";
    QTest::newRow("mini stream cutoff") << patched(f, 56, le32(0)) << "4096";
    QTest::newRow("FAT sector count huge") << patched(f, 44, le32(0xFFFFFFF0)) << "tabela de alocação inválido";
    QTest::newRow("FAT sector count zero") << patched(f, 44, le32(0)) << "tabela de alocação inválido";
    QTest::newRow("FAT sector outside") << patched(f, 76, le32(0x00FFFFFF)) << "além do fim do arquivo";
    QTest::newRow("directory outside") << patched(f, 48, le32(0x7FFFFFFF)) << "fora da tabela de alocação";
    // A FAT entry has four bytes and holds the number of the next sector. The entry of the first
    // directory sector is made to name itself.
    QTest::newRow("directory loop") << patched(f, fat + 4 * qsizetype(u32At(f, 48)), le32(u32At(f, 48))) << "em ciclo";
    // Entry 1 now leads back to sector 0, so the chain runs 0, 1, 0, 1 without end.
    QTest::newRow("stream chain loop") << patched(f, fat + 4, le32(0)) << "em ciclo";
    // 0xFFFFFFFE ends the chain after sector 0, while the directory still promises a longer
    // stream. In the next case 0xFFFFFFFF marks the sector as free, which is no valid successor.
    QTest::newRow("stream chain ends early") << patched(f, fat, le32(0xFFFFFFFE)) << "mais curto";
    QTest::newRow("stream chain to free") << patched(f, fat, le32(0xFFFFFFFF)) << "fora da tabela de alocação";
    // The stream size stands 120 bytes into a directory entry.
    QTest::newRow("stream size past end") << patched(f, streamEntry + 120, le32(0xFFFFFFF0)) << "maior que o arquivo";
    // Byte 66 is the entry's type; 2 means a stream, where the first entry must be the root.
    QTest::newRow("no root entry") << patched(f, dir + 66, QByteArray(1, 2)) << "entrada raiz";
    QTest::newRow("no Workbook stream") << patched(f, streamEntry, le16(u'X')) << "não foi encontrado";
    // Sector 0 starts at offset 512, and with it the first record of the stream: two bytes of id,
    // then two of length, which the next case enlarges.
    QTest::newRow("first record not BOF") << patched(f, 512, le16(0x0203)) << "BOF";
    QTest::newRow("record past stream end") << patched(f, 512 + 2, le16(0xFFF0)) << "ultrapassa";

    QTest::newRow("Excel 5") << craftedWith([](CraftedBook &b) { b.biffVersion = 0x0500; }) << "Excel 5.0/95";
    QTest::newRow("Excel 4") << patched(craftedWith([](CraftedBook &) {}), 512, le16(0x0409)) << "Excel 4.0";
    QTest::newRow("password") << craftedWith([](CraftedBook &b) { b.globals.prepend(record(0x002F, QByteArray(54, 1))); })
                              << "protegida por senha";
    // The table announces 4,294,967,295 texts and holds one; the message must give both numbers.
    QTest::newRow("SST count too big") << craftedWith([](CraftedBook &b) {
        b.globals = record(0x00FC, le32(1) + le32(0xFFFFFFFF) + unicodeString16(QStringLiteral("texto"), false));
    }) << "anuncia 4294967295 textos mas contém 1";
    // A length of 60,000 characters is followed by three bytes.
    QTest::newRow("SST string longer than data") << craftedWith([](CraftedBook &b) {
        b.globals = record(0x00FC, le32(1) + le32(1) + le16(60000) + QByteArray(1, 0) + QByteArray("abc"));
    }) << "tabela de textos";
    // Flag 4 says that a four-byte size of phonetic data follows, here the largest possible.
    QTest::newRow("SST phonetic size huge") << craftedWith([](CraftedBook &b) {
        b.globals = record(0x00FC, le32(1) + le32(1) + le16(1) + QByteArray(1, 4) + le32(0xFFFFFFFF) + QByteArray("a"));
    }) << "tabela de textos";
    // Two 16-bit characters need four bytes. The first record ends after three of them, so the
    // second character is cut in half at the CONTINUE record.
    QTest::newRow("SST split inside a character") << craftedWith([](CraftedBook &b) {
        b.globals = record(0x00FC, le32(1) + le32(1) + le16(2) + QByteArray(1, 1) + QByteArray("a\0b", 3))
                  + record(0x003C, QByteArray(1, 1) + QByteArray("\0", 1));
    }) << "meio de um caractere";
    // Index 7 points past a table with a single text.
    QTest::newRow("LABELSST index beyond")
        << craftedWith([](CraftedBook &b) { b.sheetRecords = {record(0x00FD, cellHead(0, 0) + le32(7))}; })
        << "texto 7 de uma tabela com 1";
    // A NUMBER record needs an eight-byte double after the cell head; this one has three bytes.
    QTest::newRow("cell record too short")
        << craftedWith([](CraftedBook &b) { b.sheetRecords = {record(0x0203, cellHead(0, 0) + QByteArray(3, 0))}; })
        << "registro de célula";
    QTest::newRow("LABEL longer than record") << craftedWith([](CraftedBook &b) {
        b.sheetRecords = {record(0x0204, cellHead(0, 0) + le16(500) + QByteArray(1, 0) + QByteArray("ab"))};
    }) << "registro LABEL";
    QTest::newRow("globals without EOF") << [] {
        QByteArray s = record(0x0809, le16(0x0600) + le16(5) + QByteArray(12, 0)) + record(0x00E0, QByteArray(20, 0));
        return buildCompoundFile(QStringLiteral("Workbook"), s);
    }() << "fim inesperado";
    QTest::newRow("sheet offset past stream") << [] {
        QByteArray s = craftedStream(bookWithText());
        // Finds the BOUNDSHEET record by its id, 0x0085, and steps over the four header bytes to
        // the field with the sheet's position.
        const qsizetype at = s.indexOf(QByteArray("\x85\x00", 2)) + 4;
        s.replace(at, 4, le32(0x7FFFFFF0));
        return buildCompoundFile(QStringLiteral("Workbook"), s);
    }() << "fora dos dados";
    QTest::newRow("sheet offset inside a record") << [] {
        QByteArray s = craftedStream(bookWithText());
        const qsizetype at = s.indexOf(QByteArray("\x85\x00", 2)) + 4;
        // Position 3 is within the stream but inside the header of its first record, so no sheet
        // can start there.
        s.replace(at, 4, le32(3));
        return buildCompoundFile(QStringLiteral("Workbook"), s);
    }() << "planilha";
    QTest::newRow("two sheets on one position") << [] {
        QByteArray s = craftedStream(bookWithText());
        const qsizetype at = s.indexOf(QByteArray("\x85\x00", 2));
        const qsizetype length = 4 + qFromLittleEndian<quint16>(s.constData() + at + 2);
        const QByteArray entry = s.mid(at, length);
        s.insert(at, entry.repeated(3));
        // The three inserted copies push the sheet's data back by their own length, so the
        // positions in the four entries must grow by it. They then name the real sheet, and the
        // shared position is the one thing wrong.
        const qsizetype shift = 3 * length;
        for (int i = 0; i < 4; ++i) {
            const qsizetype offsetAt = at + i * length + 4;
            s.replace(offsetAt, 4, le32(u32At(s, offsetAt) + quint32(shift)));
        }
        return buildCompoundFile(QStringLiteral("Workbook"), s);
    }() << "mesma posição";
    QTest::newRow("sheet without EOF") << [] {
        QByteArray s = craftedStream(bookWithText());
        // An EOF record is just its four-byte header, so this removes exactly that record from the
        // end.
        s.chop(4);
        return buildCompoundFile(QStringLiteral("Workbook"), s);
    }() << "fim inesperado";
    QTest::newRow("mini stream chain loop") << [] {
        QByteArray file = craftedFile(bookWithText());
        // Header field 60 names the first sector of the mini FAT. Setting its entry 0 to 0 makes
        // the first mini sector follow itself.
        const qsizetype miniFat = (qsizetype(u32At(file, 60)) + 1) * 512;
        return patched(file, miniFat, le32(0));
    }() << "em ciclo";
    QTest::newRow("mini stream size past mini stream") << [] {
        QByteArray file = craftedFile(bookWithText());
        // 4000 is more than the stream has, yet below 4096, so the stream is still looked up in
        // the mini stream.
        return patched(file, directoryOffset(file) + 128 + 120, le32(4000));
    }() << "mais curto";
}

void TestSheetHostile::damagedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const QString got = outcome(file);
    // Each row lists just a fragment of the message, so wording around it may change. A file read
    // without error gives an empty string and fails here.
    QVERIFY2(got.contains(message), qPrintable(QStringLiteral("message: \"%1\"").arg(got)));
}

void TestSheetHostile::everyTruncationFailsCleanly()
{
    for (const QByteArray &file : {m_regular, craftedFile(bookWithText())}) {
        // Both storage layouts are cut. A step of 7 is no divisor of the field and sector sizes,
        // so the cuts fall at changing places inside them.
        for (qsizetype n = 0; n < file.size(); n += 7) {
            const QString got = outcome(file.left(n));
            // Cutting only the zero padding after the last sector leaves a readable file.
            if (got.isEmpty())
                QVERIFY2(n > file.size() - 512, qPrintable(QString::number(n)));
        }
    }
}

void TestSheetHostile::randomCorruptionNeverCrashes()
{
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    QRandomGenerator random(20240611);
    const QList<QByteArray> bases{m_regular, craftedFile(bookWithText()),
                                  craftedFile(bookWithText(), QStringLiteral("Workbook"), true)};
    int errors = 0;
    for (int round = 0; round < 3000; ++round) {
        // Takes the three layouts in turn; writing to this copy leaves the base unchanged.
        QByteArray file = bases[round % bases.size()];
        // One to eight bytes are overwritten per round.
        const int changes = 1 + int(random.bounded(8));
        for (int c = 0; c < changes; ++c) {
            const qsizetype at = qsizetype(random.bounded(quint32(file.size())));
            file[at] = char(random.bounded(256));
        }
        // A damaged file may still be readable, for instance if a byte fell into padding, so
        // single outcomes are counted and not judged.
        errors += !outcome(file).isEmpty();
    }
    QVERIFY(errors > 0); // the corruption did reach checked structures
}

void TestSheetHostile::largeFileDifatChecked()
{
    // More than 109 FAT sectors: the FAT list goes on in DIFAT sectors.
    QByteArray stream(8 * 1024 * 1024, '\0');
    // Marks the start of each 4096-byte block with its number modulo 256, so that blocks returned
    // in the wrong order would differ from the original. The 8 MiB make 16,384 sectors, and at 128
    // entries per FAT sector that takes 128 of them.
    for (qsizetype i = 0; i < stream.size(); i += 4096)
        stream[i] = char(i / 4096);
    const QByteArray file = buildCompoundFile(QStringLiteral("Workbook"), stream);
    QVERIFY(u32At(file, 72) >= 1);
    QCOMPARE(readCompoundStream(file, {QStringLiteral("Workbook")}), stream);

    // Header field 68 names the first DIFAT sector. It holds 127 FAT sector numbers, and its last
    // four bytes, at 508, name the next DIFAT sector.
    const qsizetype difat = (qsizetype(u32At(file, 68)) + 1) * 512;
    // Claim one more DIFAT sector's worth of FAT sectors, and loop the DIFAT chain onto itself.
    QByteArray loop = patched(file, difat + 508, le32(u32At(file, 68)));
    // The FAT count grows by 127 and the DIFAT count by 1, so the header agrees with the longer
    // chain and the loop itself has to be noticed.
    loop = patched(loop, 44, le32(u32At(file, 44) + 127));
    loop = patched(loop, 72, le32(u32At(file, 72) + 1));
    // The opposite case: the chain exists, but the header counts no DIFAT sectors.
    const QByteArray wrongCount = patched(file, 72, le32(0));
    for (const QByteArray &bad : {loop, wrongCount}) {
        try {
            readCompoundStream(bad, {QStringLiteral("Workbook")});
            QFAIL("damaged DIFAT accepted");
        } catch (const cotacao::Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral("DIFAT")), qPrintable(e.message()));
        }
    }
}

void TestSheetHostile::unreadableFileNamesThePath()
{
    const QString path = QStringLiteral("/nonexistent-dir/precos.xls");
    try {
        readWorkbookFile(path);
        QFAIL("missing file read");
    } catch (const cotacao::Error &e) {
        // The path in the message tells the user which file could not be read.
        QVERIFY(e.message().contains(path));
    }
}

QTEST_GUILESS_MAIN(TestSheetHostile)
#include "test_sheet_hostile.moc"
