/*
 * Builds a compound file around a single stream. The sector counts are settled first, then a
 * zero-filled buffer of the final size is allocated and each part is written in place. The parts
 * follow the header in a fixed order: stream data, mini FAT, directory, FAT, DIFAT. The header,
 * the FAT and the directory all take their sector numbers from the same Layout, so it must not
 * change once writing has begun. Fields that are never written rely on the buffer's zeros.
 */
#include "CompoundFile.h"

#include "SheetError.h"

#include <vector>

namespace cotacao::sheet {

namespace {

constexpr qsizetype SectorSize = 512;
constexpr qsizetype MiniSectorSize = 64;
constexpr qsizetype IdsPerSector = SectorSize / 4;
constexpr quint32 HeaderDifatSlots = 109;

void putU16(QByteArray &b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void putU32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// The header occupies the first 512 bytes, so sector 0 starts at 512.
qsizetype sectorOffset(quint32 id)
{
    return (qsizetype(id) + 1) * SectorSize;
}

quint32 ceilDiv(qsizetype a, qsizetype b)
{
    return quint32((a + b - 1) / b);
}

// Where each part of the file goes, in sector numbers.
struct Layout
{
    bool mini = false;
    quint32 dataSectors = 0; // the stream itself, or the mini stream holding it
    quint32 miniFatSectors = 0;
    quint32 fatSectors = 0;
    quint32 difatSectors = 0;
    quint32 miniSectors = 0;

    // Each start is the sum of the counts before it. A 100-byte stream takes 2 mini sectors in
    // data sector 0, its mini FAT is sector 1, the directory sector 2 and the FAT sector 3, 4 in
    // total.
    quint32 miniFatStart() const { return dataSectors; }
    quint32 directorySector() const { return dataSectors + miniFatSectors; }
    quint32 fatStart() const { return directorySector() + 1; }
    quint32 difatStart() const { return fatStart() + fatSectors; }
    quint32 total() const { return difatStart() + difatSectors; }
};

Layout planLayout(qsizetype streamSize)
{
    Layout l;
    l.mini = streamSize < qsizetype(cfb::MiniStreamCutoff);
    if (l.mini) {
        l.miniSectors = ceilDiv(streamSize, MiniSectorSize);
        l.dataSectors = ceilDiv(qsizetype(l.miniSectors) * MiniSectorSize, SectorSize);
        l.miniFatSectors = ceilDiv(l.miniSectors, IdsPerSector);
    } else {
        l.dataSectors = ceilDiv(streamSize, SectorSize);
    }
    // The FAT must also map its own sectors and the DIFAT's: grow until it fits.
    for (;;) {
        // For 65000 bytes, 127 data sectors and the directory make 128, which asks for one FAT
        // sector; that makes 129, which asks for a second; 130 still fits in two, and the loop
        // ends. The counts never shrink between rounds.
        const quint32 fat = ceilDiv(l.total(), IdsPerSector);
        const quint32 difat = fat > HeaderDifatSlots ? ceilDiv(fat - HeaderDifatSlots, IdsPerSector - 1) : 0;
        if (fat == l.fatSectors && difat == l.difatSectors)
            return l;
        l.fatSectors = fat;
        l.difatSectors = difat;
    }
}

// Links `count` consecutive sectors: first 0 and count 3 write 1, 2 and the end mark. A count of
// zero writes nothing.
void writeChain(std::vector<quint32> &table, quint32 first, quint32 count)
{
    for (quint32 i = 0; i < count; ++i)
        table[first + i] = i + 1 < count ? first + i + 1 : cfb::EndOfChain;
}

void writeDirectoryEntry(QByteArray &file, qsizetype at, const QString &name, quint8 type, quint32 child, quint32 start,
                         quint32 size)
{
    for (int i = 0; i < name.size(); ++i)
        putU16(file, at + 2 * i, name[i].unicode());
    // The stored length is in bytes and counts the closing null, which the zeroed buffer already
    // supplies.
    putU16(file, at + 64, quint16((name.size() + 1) * 2));
    file[at + 66] = char(type);
    file[at + 67] = 1; // black: a one-node tree is trivially balanced
    putU32(file, at + 68, cfb::NoStream);
    putU32(file, at + 72, cfb::NoStream);
    putU32(file, at + 76, child);
    putU32(file, at + 116, start);
    putU32(file, at + 120, size);
}

void writeHeader(QByteArray &file, const Layout &l)
{
    file.replace(0, 8, QByteArray(cfb::Signature, 8));
    putU16(file, 24, 0x003E);
    putU16(file, 26, 3);
    putU16(file, 28, 0xFFFE);
    putU16(file, 30, 9);
    putU16(file, 32, 6);
    putU32(file, 44, l.fatSectors);
    putU32(file, 48, l.directorySector());
    putU32(file, 56, cfb::MiniStreamCutoff);
    putU32(file, 60, l.miniFatSectors ? l.miniFatStart() : cfb::EndOfChain);
    putU32(file, 64, l.miniFatSectors);
    putU32(file, 68, l.difatSectors ? l.difatStart() : cfb::EndOfChain);
    putU32(file, 72, l.difatSectors);
    // The 109 slots of four bytes start at byte 76 and end exactly at 512.
    for (quint32 i = 0; i < HeaderDifatSlots; ++i)
        putU32(file, 76 + 4 * i, i < l.fatSectors ? l.fatStart() + i : cfb::FreeSector);
}

void writeDifat(QByteArray &file, const Layout &l)
{
    // The DIFAT carries on where the header's slots stop. Its sectors hold 127 ids each, the last
    // slot being the link to the next DIFAT sector.
    quint32 fatIndex = HeaderDifatSlots;
    for (quint32 d = 0; d < l.difatSectors; ++d) {
        const qsizetype at = sectorOffset(l.difatStart() + d);
        for (qsizetype i = 0; i < IdsPerSector - 1; ++i, ++fatIndex)
            putU32(file, at + 4 * i, fatIndex < l.fatSectors ? l.fatStart() + fatIndex : cfb::FreeSector);
        putU32(file, at + 4 * (IdsPerSector - 1), d + 1 < l.difatSectors ? l.difatStart() + d + 1 : cfb::EndOfChain);
    }
}

} // namespace

QByteArray buildCompoundFile(const QString &streamName, const QByteArray &stream)
{
    // The name field has 64 bytes: 31 UTF-16 units and the closing null.
    if (streamName.isEmpty() || streamName.size() > 31)
        throw Error(QStringLiteral("Nome de fluxo inválido para o documento composto: \"%1\".").arg(streamName));
    // Stream sizes are stored in 32 bits.
    if (quint64(stream.size()) > 0xFFFFFFFFull - SectorSize)
        throw Error(QStringLiteral("A planilha é grande demais para o formato Excel 97-2003."));

    const Layout l = planLayout(stream.size());
    QByteArray file(sectorOffset(l.total()), '\0');
    writeHeader(file, l);

    std::vector<quint32> fat(size_t(l.fatSectors) * IdsPerSector, cfb::FreeSector);
    writeChain(fat, 0, l.dataSectors);
    writeChain(fat, l.miniFatStart(), l.miniFatSectors);
    writeChain(fat, l.directorySector(), 1);
    // FAT and DIFAT sectors carry marks of their own instead of links, since they are found
    // through the header and not by following a chain.
    for (quint32 i = 0; i < l.fatSectors; ++i)
        fat[l.fatStart() + i] = cfb::FatSector;
    for (quint32 i = 0; i < l.difatSectors; ++i)
        fat[l.difatStart() + i] = cfb::DifatSector;

    // The data starts in sector 0 in both cases. For a short stream, mini sector 0 begins at the
    // same byte, so no separate copy is needed.
    file.replace(sectorOffset(0), stream.size(), stream);
    if (l.mini) {
        std::vector<quint32> miniFat(size_t(l.miniFatSectors) * IdsPerSector, cfb::FreeSector);
        writeChain(miniFat, 0, l.miniSectors);
        for (size_t i = 0; i < miniFat.size(); ++i)
            putU32(file, sectorOffset(l.miniFatStart()) + 4 * qsizetype(i), miniFat[i]);
    }

    const qsizetype dir = sectorOffset(l.directorySector());
    const quint32 miniStreamSize = l.miniSectors * quint32(MiniSectorSize);
    // The root's start and size describe the mini stream, rounded up to whole mini sectors: 128
    // for a 100-byte stream. Its child is entry 1, the stream written next.
    writeDirectoryEntry(file, dir, QStringLiteral("Root Entry"), 5, 1, l.mini && l.dataSectors ? 0 : cfb::EndOfChain,
                        l.mini ? miniStreamSize : 0);
    writeDirectoryEntry(file, dir + cfb::DirectoryEntrySize, streamName, 2, cfb::NoStream,
                        stream.isEmpty() ? cfb::EndOfChain : 0, quint32(stream.size()));
    // A directory sector has room for four entries. The two spare ones need explicit NoStream
    // links, because a zero would point to entry 0.
    for (int i = 2; i < 4; ++i) {
        const qsizetype at = dir + i * cfb::DirectoryEntrySize;
        putU32(file, at + 68, cfb::NoStream);
        putU32(file, at + 72, cfb::NoStream);
        putU32(file, at + 76, cfb::NoStream);
    }

    for (size_t i = 0; i < fat.size(); ++i)
        putU32(file, sectorOffset(l.fatStart()) + 4 * qsizetype(i), fat[i]);
    writeDifat(file, l);
    return file;
}

} // namespace cotacao::sheet
