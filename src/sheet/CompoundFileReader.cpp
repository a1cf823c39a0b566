/*
 * Extracts one named stream from a compound file held in memory. Construction reads the header,
 * then the FAT, then the directory, in that order, because each step relies on fields the one
 * before it filled in. A lookup then finds the entry by name and follows its sectors through the
 * FAT or, for a short stream, its 64-byte mini sectors through the mini FAT, which is loaded on
 * first need. Both tables work alike: slot n holds the number of the sector that follows n. Damage
 * that is detected is reported through throwCorrupt.
 */
#include "CompoundFile.h"

#include "ByteReader.h"
#include "SheetError.h"

#include <QStringList>

#include <vector>

namespace cotacao::sheet {

namespace cfb {
const char Signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
}

namespace {

enum EntryType : quint8 { Unallocated = 0, Storage = 1, Stream = 2, Root = 5 };

// The links left, right and child are positions in m_entries, with NoStream for none. What `start`
// counts depends on `size`: mini sectors below the cutoff, regular sectors from there on.
struct DirectoryEntry
{
    QString name;
    quint8 type = Unallocated;
    quint32 left = cfb::NoStream;
    quint32 right = cfb::NoStream;
    quint32 child = cfb::NoStream;
    quint32 start = cfb::EndOfChain;
    quint64 size = 0;
};

class CompoundFileReader final
{
public:
    explicit CompoundFileReader(const QByteArray &file);
    QByteArray stream(const QStringList &names);

private:
    void readHeader();
    void readFat();
    void readDirectory();
    void readMiniStream();
    QByteArrayView sector(quint32 id) const;
    std::vector<quint32> chain(quint32 start, const std::vector<quint32> &table, quint64 maxLength, const char *what) const;
    QByteArray readChain(quint32 start, quint64 size) const;
    QByteArray readMiniChain(quint32 start, quint64 size) const;
    int findInTree(const QStringList &names) const;
    int findByScan(const QStringList &names) const;

    // Held by reference, so the array must outlive the reader.
    const QByteArray &m_file;
    int m_sectorShift = 9;
    qsizetype m_sectorSize = 512;
    // Sectors after the header, a cut-short last one included; valid ids run from 0 to this minus
    // one.
    quint32 m_sectorCount = 0;
    quint16 m_majorVersion = 3;
    quint32 m_fatSectorCount = 0;
    quint32 m_firstDirectorySector = cfb::EndOfChain;
    quint32 m_firstMiniFatSector = cfb::EndOfChain;
    quint32 m_miniFatSectorCount = 0;
    quint32 m_firstDifatSector = cfb::EndOfChain;
    quint32 m_difatSectorCount = 0;
    // The 109 FAT sector ids kept in the header; slots past m_fatSectorCount are ignored.
    std::vector<quint32> m_headerDifat;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    std::vector<DirectoryEntry> m_entries;
    // The root entry's data, which stream() cuts into mini sectors through readMiniChain.
    QByteArray m_miniStream;
    bool m_miniStreamLoaded = false;
};

CompoundFileReader::CompoundFileReader(const QByteArray &file)
    : m_file(file)
{
    readHeader();
    readFat();
    readDirectory();
}

void CompoundFileReader::readHeader()
{
    if (m_file.size() < cfb::HeaderSize)
        throwCorrupt(QStringLiteral("o arquivo é curto demais para um documento composto"));
    ByteReader r(QByteArrayView(m_file).first(cfb::HeaderSize), "cabeçalho do documento composto");
    r.skip(8 + 16); // signature (checked by the caller) and CLSID
    r.u16();        // minor version
    m_majorVersion = r.u16();
    if (r.u16() != 0xFFFE)
        throwCorrupt(QStringLiteral("marca de ordem de bytes inválida no cabeçalho"));
    m_sectorShift = r.u16();
    const int miniShift = r.u16();
    // Version and sector size must agree, 512 bytes for 3 and 4096 for 4, since all later offsets
    // are computed by shifting with m_sectorShift.
    if (!((m_majorVersion == 3 && m_sectorShift == 9) || (m_majorVersion == 4 && m_sectorShift == 12)))
        throwCorrupt(
            QStringLiteral("tamanho de setor inválido (versão %1, 2^%2 bytes)").arg(m_majorVersion).arg(m_sectorShift));
    if (miniShift != 6)
        throwCorrupt(QStringLiteral("tamanho de minissetor inválido (2^%1 bytes)").arg(miniShift));
    m_sectorSize = qsizetype(1) << m_sectorShift;
    r.skip(6);
    r.u32(); // directory sector count: only meaningful in version 4, and the chain says it anyway
    m_fatSectorCount = r.u32();
    m_firstDirectorySector = r.u32();
    r.u32(); // transaction signature
    if (r.u32() != cfb::MiniStreamCutoff)
        throwCorrupt(QStringLiteral("limite do minifluxo diferente de 4096 bytes"));
    m_firstMiniFatSector = r.u32();
    m_miniFatSectorCount = r.u32();
    m_firstDifatSector = r.u32();
    m_difatSectorCount = r.u32();
    for (int i = 0; i < 109; ++i)
        m_headerDifat.push_back(r.u32());

    // A last sector cut short is tolerated (read as zeros); a missing one is not.
    const qint64 body = qint64(m_file.size()) - m_sectorSize;
    // The header fills a whole sector, even a 4096-byte one, so a full sector is taken off before
    // rounding up. A 1300-byte file with 512-byte sectors leaves 788 bytes, which make two
    // sectors, the second of them short.
    m_sectorCount = body <= 0 ? 0 : quint32((body + m_sectorSize - 1) >> m_sectorShift);
}

QByteArrayView CompoundFileReader::sector(quint32 id) const
{
    if (id >= m_sectorCount)
        throwCorrupt(QStringLiteral("setor %1 além do fim do arquivo").arg(id));
    // Sector 0 lies behind the header's sector, hence the plus one: with 512-byte sectors, id 2
    // starts at byte 1536. The view is shorter than a sector when the file ends inside it, so
    // callers must look at its size.
    const qint64 offset = (qint64(id) + 1) << m_sectorShift;
    return QByteArrayView(m_file).sliced(offset, qMin<qint64>(m_sectorSize, m_file.size() - offset));
}

void CompoundFileReader::readFat()
{
    // The FAT cannot take up more sectors than the file has; this also bounds the reserve and the
    // loops below.
    if (m_fatSectorCount == 0 || m_fatSectorCount > m_sectorCount)
        throwCorrupt(QStringLiteral("número de setores da tabela de alocação inválido (%1)").arg(m_fatSectorCount));
    std::vector<quint32> fatSectors;
    fatSectors.reserve(m_fatSectorCount);
    for (quint32 id : m_headerDifat) {
        if (fatSectors.size() == m_fatSectorCount)
            break;
        fatSectors.push_back(id);
    }
    std::vector<bool> seen(m_sectorCount, false);
    quint32 next = m_firstDifatSector;
    quint32 difatRead = 0;
    const qsizetype idsPerSector = m_sectorSize / 4;
    // The header lists up to 109 FAT sectors. When there are more, the rest of the ids come from
    // the DIFAT chain, and this loop is skipped otherwise.
    while (fatSectors.size() < m_fatSectorCount) {
        if (next == cfb::EndOfChain || next == cfb::FreeSector || difatRead >= m_difatSectorCount)
            throwCorrupt(QStringLiteral("tabela DIFAT menor que o número de setores da tabela de alocação"));
        // The range test has to come first, because `seen` has a slot just for sectors that exist.
        if (next >= m_sectorCount || seen[next])
            throwCorrupt(QStringLiteral("cadeia DIFAT inválida ou em ciclo"));
        seen[next] = true;
        const QByteArrayView s = sector(next);
        if (s.size() < m_sectorSize)
            throwCorrupt(QStringLiteral("setor DIFAT truncado"));
        // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector gives
        // 127 ids, not 128.
        for (qsizetype i = 0; i < idsPerSector - 1 && fatSectors.size() < m_fatSectorCount; ++i)
            fatSectors.push_back(loadU32(s.data() + 4 * i));
        next = loadU32(s.data() + 4 * (idsPerSector - 1));
        ++difatRead;
    }
    m_fat.reserve(fatSectors.size() * idsPerSector);
    for (quint32 id : fatSectors) {
        const QByteArrayView s = sector(id);
        // Slots lost to a truncated sector are filled in as free, which keeps slot n in step with
        // sector n. A chain that runs into one fails in chain(), as FreeSector is beyond the end
        // of the table.
        for (qsizetype i = 0; i < idsPerSector; ++i)
            m_fat.push_back(4 * i + 4 <= s.size() ? loadU32(s.data() + 4 * i) : cfb::FreeSector);
    }
}

// Collects the ids from `start` until the end mark or until `maxLength` of them are found. With
// table[3] = 4 and table[4] = EndOfChain, a start of 3 gives {3, 4}. Ending early is not an error
// here, so a caller that needs an exact length must compare the count itself.
std::vector<quint32> CompoundFileReader::chain(quint32 start, const std::vector<quint32> &table, quint64 maxLength,
                                               const char *what) const
{
    std::vector<quint32> ids;
    std::vector<bool> seen(table.size(), false);
    quint32 id = start;
    // A `maxLength` of zero returns an empty list without looking at `start`, so an empty stream
    // may carry any start sector.
    while (id != cfb::EndOfChain && ids.size() < maxLength) {
        if (id >= table.size())
            throwCorrupt(QStringLiteral("setor %1 fora da tabela de alocação em %2").arg(id).arg(QString::fromUtf8(what)));
        if (seen[id])
            throwCorrupt(QStringLiteral("cadeia de setores em ciclo em %1").arg(QString::fromUtf8(what)));
        seen[id] = true;
        ids.push_back(id);
        id = table[id];
    }
    return ids;
}

QByteArray CompoundFileReader::readChain(quint32 start, quint64 size) const
{
    // Rounds up to whole sectors: 1000 bytes in 512-byte sectors need (1000 + 511) >> 9 = 2.
    const quint64 needed = (size + m_sectorSize - 1) >> m_sectorShift;
    if (needed > m_sectorCount)
        throwCorrupt(QStringLiteral("fluxo de %1 bytes maior que o arquivo").arg(size));
    const std::vector<quint32> ids = chain(start, m_fat, needed, "um fluxo");
    if (ids.size() < needed)
        throwCorrupt(QStringLiteral("fluxo mais curto que o tamanho declarado"));
    QByteArray out;
    out.reserve(qsizetype(size));
    for (quint32 id : ids) {
        const QByteArrayView s = sector(id);
        // The last sector gives just the bytes still wanted: a 1000-byte stream takes 512 and then
        // 488.
        out.append(s.first(qMin<qint64>(s.size(), qint64(size) - out.size())));
    }
    // A sector cut short by the end of the file leaves `out` too small; zeros bring it up to the
    // declared size.
    out.resize(qsizetype(size), '\0');
    return out;
}

void CompoundFileReader::readDirectory()
{
    // No declared length is used for the directory, so the limit is the sector count, the longest
    // a chain without repeats can be.
    const std::vector<quint32> ids = chain(m_firstDirectorySector, m_fat, m_sectorCount, "o diretório");
    if (ids.empty())
        throwCorrupt(QStringLiteral("diretório vazio"));
    for (quint32 id : ids) {
        const QByteArrayView s = sector(id);
        for (qsizetype off = 0; off + cfb::DirectoryEntrySize <= s.size(); off += cfb::DirectoryEntrySize) {
            const char *e = s.data() + off;
            DirectoryEntry entry;
            const quint16 nameBytes = loadU16(e + 64);
            // The length is in bytes and includes the closing null: "Workbook" has 8 characters
            // and stores 18, and 18 / 2 - 1 = 8. A length out of range leaves the name empty but
            // does not reject the entry.
            if (nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0) {
                for (int i = 0; i < nameBytes / 2 - 1; ++i)
                    entry.name.append(QChar(loadU16(e + 2 * i)));
            }
            entry.type = quint8(e[66]);
            entry.left = loadU32(e + 68);
            entry.right = loadU32(e + 72);
            entry.child = loadU32(e + 76);
            entry.start = loadU32(e + 116);
            entry.size = loadU32(e + 120);
            if (m_majorVersion == 4) // version 3 writers may leave garbage in the high half
                entry.size |= quint64(loadU32(e + 124)) << 32;
            // Unallocated entries are kept as well, because the tree links count positions in this
            // list and dropping one would shift the rest.
            m_entries.push_back(entry);
        }
    }
    if (m_entries.empty() || m_entries[0].type != Root)
        throwCorrupt(QStringLiteral("diretório sem a entrada raiz"));
}

// Both the mini stream and the mini FAT lie in regular sectors and are followed through m_fat. The
// numbers inside the mini FAT, though, count mini sectors.
void CompoundFileReader::readMiniStream()
{
    m_miniStreamLoaded = true;
    const DirectoryEntry &root = m_entries[0];
    m_miniStream = readChain(root.start, root.size);
    const std::vector<quint32> ids = chain(m_firstMiniFatSector, m_fat, qMin<quint64>(m_miniFatSectorCount, m_sectorCount),
                                           "a minitabela");
    for (quint32 id : ids) {
        const QByteArrayView s = sector(id);
        for (qsizetype i = 0; i + 4 <= s.size(); i += 4)
            m_miniFat.push_back(loadU32(s.data() + i));
    }
}

QByteArray CompoundFileReader::readMiniChain(quint32 start, quint64 size) const
{
    constexpr qsizetype miniSize = 64;
    // For 100 bytes this is (100 + 63) / 64 = 2 mini sectors, of which the second gives 36 bytes.
    const quint64 needed = (size + miniSize - 1) / miniSize;
    if (needed > m_miniFat.size())
        throwCorrupt(QStringLiteral("fluxo de %1 bytes maior que o minifluxo").arg(size));
    const std::vector<quint32> ids = chain(start, m_miniFat, needed, "o minifluxo");
    if (ids.size() < needed)
        throwCorrupt(QStringLiteral("fluxo mais curto que o tamanho declarado"));
    QByteArray out;
    out.reserve(qsizetype(size));
    for (quint32 id : ids) {
        const qint64 offset = qint64(id) * miniSize;
        // A mini sector has to lie wholly inside the mini stream, even when the stream uses just
        // part of it.
        if (offset + miniSize > m_miniStream.size())
            throwCorrupt(QStringLiteral("minissetor %1 além do fim do minifluxo").arg(id));
        out.append(m_miniStream.constData() + offset, qMin<qint64>(miniSize, qint64(size) - out.size()));
    }
    return out;
}

// Returns the position of the entry matching the earliest name in `names`, not the first match met
// in the tree, so the caller's order is an order of preference. `found` keeps one slot per name
// for this.
int CompoundFileReader::findInTree(const QStringList &names) const
{
    // Walk the root's children (a red-black tree) without recursion, guarding against loops.
    std::vector<bool> seen(m_entries.size(), false);
    std::vector<quint32> pending{m_entries[0].child};
    std::vector<int> found(names.size(), -1);
    while (!pending.empty()) {
        const quint32 id = pending.back();
        pending.pop_back();
        // NoStream is larger than any position in the list, so missing links are dropped here
        // together with damaged ones.
        if (id >= m_entries.size() || seen[id])
            continue;
        seen[id] = true;
        const DirectoryEntry &e = m_entries[id];
        if (e.type == Stream) {
            for (int i = 0; i < names.size(); ++i) {
                if (found[i] < 0 && e.name.compare(names[i], Qt::CaseInsensitive) == 0)
                    found[i] = int(id);
            }
        }
        // Both siblings are visited instead of searching by sort order, so a badly sorted tree
        // still gives up its entries. `child` is not followed, which keeps streams inside nested
        // storages out of this search.
        pending.push_back(e.left);
        pending.push_back(e.right);
    }
    for (int f : found) {
        if (f >= 0)
            return f;
    }
    return -1;
}

// Ignores the links altogether, so it can also match a stream that belongs to a nested storage.
// Position 0 is skipped because it is the root.
int CompoundFileReader::findByScan(const QStringList &names) const
{
    for (const QString &name : names) {
        for (size_t i = 1; i < m_entries.size(); ++i) {
            if (m_entries[i].type == Stream && m_entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        }
    }
    return -1;
}

QByteArray CompoundFileReader::stream(const QStringList &names)
{
    int index = findInTree(names);
    if (index < 0)
        index = findByScan(names); // some writers leave the tree unbalanced or broken
    if (index < 0)
        throwCorrupt(QStringLiteral("o fluxo %1 não foi encontrado no arquivo").arg(names.join(QStringLiteral(" ou "))));
    const DirectoryEntry &e = m_entries[size_t(index)];
    // Size alone decides the table: 4096 bytes go through the FAT, 4095 through the mini FAT.
    // Reading `start` against the wrong one would return unrelated data.
    if (e.size >= cfb::MiniStreamCutoff)
        return readChain(e.start, e.size);
    if (!m_miniStreamLoaded)
        readMiniStream();
    return readMiniChain(e.start, e.size);
}

} // namespace

QByteArray readCompoundStream(const QByteArray &file, const QStringList &names)
{
    // Checked before the reader is built, since readHeader skips these bytes without looking at
    // them.
    if (file.size() < 8 || QByteArrayView(file).first(8) != QByteArrayView(cfb::Signature, 8))
        throwCorrupt(QStringLiteral("assinatura de documento composto ausente"));
    return CompoundFileReader(file).stream(names);
}

} // namespace cotacao::sheet
