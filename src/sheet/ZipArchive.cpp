/*
 * Serves the parts of a zip archive from a byte array, with minizip reading through callbacks that
 * act on memory. Construction walks the archive's directory once and refuses the whole file on a
 * bad name, size, ratio or encryption flag, before any part is unpacked. open() then jumps to a
 * part by the directory position kept in m_entries, and readChunk() holds the unpacked bytes to
 * the size declared there. minizip has a single current file per handle, so an Entry works on the
 * archive's own cursor, and m_entryOpen keeps a second one from being opened beside it.
 */
#include "ZipArchive.h"

#include "data/Error.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>

namespace cotacao::sheet {

namespace {

constexpr int ChunkSize = 64 * 1024;
constexpr uLong MaxNameSize = 1024;

[[noreturn]] void throwDamaged(const QString &detail)
{
    throw Error(QStringLiteral("A planilha está danificada ou não é válida: %1.").arg(detail));
}

// The archive's bytes as minizip's file: it reads and seeks, nothing else.
struct MemoryFile
{
    const QByteArray *bytes;
    // Stays within the size of the bytes: seekMemory refuses to go past it and readMemory cuts the
    // count short.
    ZPOS64_T position = 0;
};

// The opaque pointer doubles as the stream, so the MemoryFile must keep its address for as long as
// minizip holds it.
voidpf ZCALLBACK openMemory(voidpf opaque, const void *, int)
{
    static_cast<MemoryFile *>(opaque)->position = 0;
    return opaque;
}

uLong ZCALLBACK readMemory(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto *file = static_cast<MemoryFile *>(stream);
    // The min keeps the unsigned subtraction from wrapping. With 100 bytes, position 90 and a
    // request for 64, 10 are available, 10 are copied and the position becomes 100; a further read
    // returns 0, the end of the file.
    const auto available = ZPOS64_T(file->bytes->size()) - std::min(file->position, ZPOS64_T(file->bytes->size()));
    const uLong count = uLong(std::min<ZPOS64_T>(size, available));
    if (count > 0)
        std::memcpy(buffer, file->bytes->constData() + file->position, count);
    file->position += count;
    return count;
}

// Reports zero bytes written, which minizip takes as a failure: the archive is read-only.
uLong ZCALLBACK writeMemory(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK tellMemory(voidpf, voidpf stream)
{
    return static_cast<MemoryFile *>(stream)->position;
}

long ZCALLBACK seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *file = static_cast<MemoryFile *>(stream);
    const auto size = ZPOS64_T(file->bytes->size());
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Compared by subtraction because base + offset could wrap. With size 100, base 90 and offset
    // 20, 90 > 80 refuses the seek; landing exactly on the end is allowed. A refused seek leaves
    // the position as it was.
    if (offset > size || base > size - offset)
        return -1;
    file->position = base + offset;
    return 0;
}

// Nothing to release: the bytes belong to whoever made the archive.
int ZCALLBACK closeMemory(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

// A name that, used as a path, would land outside the folder it was unpacked in.
bool isUnsafeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(u':') || name.contains(QChar(0)))
        return true;
    // Only a whole segment counts: "a/../b" is refused, "a..b/c" is accepted.
    const QStringList parts = name.split(u'/');
    return std::any_of(parts.begin(), parts.end(), [](const QString &p) { return p == QStringLiteral(".."); });
}

} // namespace

// Lives on the heap so that the address of `file`, handed to minizip as its stream, stays fixed.
struct ZipArchive::Handle
{
    MemoryFile file;
    unzFile zip = nullptr;

    // The body runs before the members are destroyed, so unzClose can still use `file`. It also
    // runs when the archive's constructor throws, with `zip` null if opening was what failed.
    ~Handle()
    {
        if (zip)
            unzClose(zip);
    }
};

// Only a pointer to `bytes` is kept, so the caller's array must outlive the archive and stay
// unchanged.
ZipArchive::ZipArchive(const QByteArray &bytes, ZipLimits limits)
    : m_handle(std::make_unique<Handle>())
    , m_limits(limits)
{
    m_handle->file.bytes = &bytes;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openMemory;
    functions.zread_file = readMemory;
    functions.zwrite_file = writeMemory;
    functions.ztell64_file = tellMemory;
    functions.zseek64_file = seekMemory;
    functions.zclose_file = closeMemory;
    functions.zerror_file = memoryError;
    functions.opaque = &m_handle->file;
    m_handle->zip = unzOpen2_64("memory", &functions);
    if (!m_handle->zip)
        throwDamaged(QStringLiteral("o arquivo zip está incompleto ou danificado"));
    indexEntries();
}

// Defined here because Handle is an incomplete type in the header.
ZipArchive::~ZipArchive() = default;

void ZipArchive::indexEntries()
{
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_handle->zip, &global) != UNZ_OK)
        throwDamaged(QStringLiteral("o diretório do arquivo zip não pode ser lido"));
    // Refuses early on the count the archive states about itself; the loop below counts again what
    // it really indexes.
    if (qint64(global.number_entry) > m_limits.maxEntries)
        throw Error(QStringLiteral("A planilha tem entradas demais (%1; no máximo %2).")
                        .arg(global.number_entry)
                        .arg(m_limits.maxEntries));
    int rc = unzGoToFirstFile(m_handle->zip);
    qint64 declaredTotal = 0;
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[MaxNameSize + 1] = {};
        if (unzGetCurrentFileInfo64(m_handle->zip, &info, name, MaxNameSize, nullptr, 0, nullptr, 0) != UNZ_OK)
            throwDamaged(QStringLiteral("uma entrada do arquivo zip não pode ser lida"));
        // minizip fills at most MaxNameSize bytes but reports the full length, so this must come
        // before fromUtf8, which would otherwise read past the buffer.
        if (info.size_filename > MaxNameSize)
            throwDamaged(QStringLiteral("uma entrada do arquivo zip tem um nome longo demais"));
        const QString entryName = QString::fromUtf8(name, qsizetype(info.size_filename));
        if (m_entries.size() >= m_limits.maxEntries)
            throw Error(QStringLiteral("A planilha tem entradas demais (no máximo %1).").arg(m_limits.maxEntries));
        // The first test makes the cast to qint64 fit and keeps the sum from overflowing. With a
        // limit of 256 MiB, entries of 200 and 100 MiB each pass it, but the second takes
        // declaredTotal to 300 and is refused.
        if (info.uncompressed_size > quint64(m_limits.maxTotalSize)
            || (declaredTotal += qint64(info.uncompressed_size)) > m_limits.maxTotalSize)
            throw Error(QStringLiteral("A planilha descompactada passaria de %1 MiB; ela não foi lida.")
                            .arg(m_limits.maxTotalSize / (1024 * 1024)));
        addEntry(entryName, qint64(info.compressed_size), qint64(info.uncompressed_size), (info.flag & 1) != 0);
        rc = unzGoToNextFile(m_handle->zip);
    }
    // Any other code also ends the loop, and would leave an index that is silently short.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        throwDamaged(QStringLiteral("o diretório do arquivo zip está danificado"));
}

// Must be called while minizip's cursor is on this entry, since the position stored is read from
// the cursor and not passed in.
void ZipArchive::addEntry(const QString &name, qint64 compressed, qint64 uncompressed, bool encrypted)
{
    if (isUnsafeName(name))
        throwDamaged(QStringLiteral("a entrada \"%1\" tem um nome que não é permitido").arg(name));
    if (encrypted)
        throw Error(QStringLiteral("A planilha está protegida por senha; salve-a sem senha e tente de novo."));
    // The division is whole: with a ratio of 1000 and 10 compressed bytes, 10999 passes (10 > 10
    // is false) and 11000 is refused (11 > 10). Empty entries skip the test; one that declares
    // content but no compressed bytes is refused.
    if (uncompressed > 0 && (compressed <= 0 || uncompressed / m_limits.maxRatio > compressed))
        throw Error(QStringLiteral("A entrada \"%1\" da planilha está compactada mais de %2 vezes; "
                                   "ela não foi lida.")
                        .arg(name)
                        .arg(m_limits.maxRatio));
    unz64_file_pos position{};
    if (unzGetFilePos64(m_handle->zip, &position) != UNZ_OK)
        throwDamaged(QStringLiteral("uma entrada do arquivo zip não pode ser localizada"));
    // With two entries of one name, the part read would depend on the order of the directory.
    if (m_entries.contains(name))
        throwDamaged(QStringLiteral("a entrada \"%1\" aparece duas vezes").arg(name));
    m_entries.insert(name, {position.pos_in_zip_directory, position.num_of_file, uncompressed});
}

qint64 ZipArchive::declaredSize(const QString &name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.constEnd() ? 0 : it->size;
}

std::unique_ptr<ZipArchive::Entry> ZipArchive::open(const QString &name)
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd())
        throwDamaged(QStringLiteral("falta a parte \"%1\"").arg(name));
    // Opening a second part would make minizip close the first under its reader.
    if (m_entryOpen)
        throw Error(QStringLiteral("Erro interno: duas partes da planilha abertas ao mesmo tempo."));
    unz64_file_pos position{it->positionInDirectory, it->fileNumber};
    if (unzGoToFilePos64(m_handle->zip, &position) != UNZ_OK || unzOpenCurrentFile(m_handle->zip) != UNZ_OK)
        throwDamaged(QStringLiteral("a parte \"%1\" não pode ser aberta").arg(name));
    // Set only once both calls have succeeded, so a failed open does not block the next one;
    // ~Entry clears it.
    m_entryOpen = true;
    return std::unique_ptr<Entry>(new Entry(*this, name, it->size));
}

// The size is tested before the chunk is added, so the result never passes maxSize. On a throw,
// the Entry's destructor closes the part.
QByteArray ZipArchive::readAll(const QString &name, qint64 maxSize)
{
    const std::unique_ptr<Entry> entry = open(name);
    QByteArray all;
    for (QByteArray chunk = entry->readChunk(); !chunk.isEmpty(); chunk = entry->readChunk()) {
        if (all.size() + chunk.size() > maxSize)
            throwDamaged(QStringLiteral("a parte \"%1\" é grande demais").arg(name));
        all += chunk;
    }
    return all;
}

ZipArchive::Entry::Entry(ZipArchive &archive, QString name, qint64 declaredSize)
    : m_archive(archive)
    , m_name(std::move(name))
    , m_declaredSize(declaredSize)
{
}

// Closes a part that was abandoned early, ignoring the checksum result, which means nothing for a
// partial read. The Entry refers to its archive and must be destroyed before it.
ZipArchive::Entry::~Entry()
{
    if (!m_done)
        unzCloseCurrentFile(m_archive.m_handle->zip);
    m_archive.m_entryOpen = false;
}

QByteArray ZipArchive::Entry::readChunk()
{
    if (m_done)
        return {};
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    const int n = unzReadCurrentFile(m_archive.m_handle->zip, chunk.data(), ChunkSize);
    if (n < 0)
        throwDamaged(QStringLiteral("a parte \"%1\" não pode ser descompactada").arg(m_name));
    m_read += n;
    // Adds up over all the parts read and is never reset, so a part opened twice counts twice
    // against maxTotalSize.
    m_archive.m_totalRead += n;
    // The sizes the directory declares are the ones the limits were checked against.
    if (m_read > m_declaredSize || m_archive.m_totalRead > m_archive.m_limits.maxTotalSize)
        throwDamaged(QStringLiteral("a parte \"%1\" é maior do que declara").arg(m_name));
    if (n == 0) {
        // Set before the close, so that a throw below does not make the destructor close the part
        // again.
        m_done = true;
        // Closing after the last byte checks the entry's CRC.
        if (unzCloseCurrentFile(m_archive.m_handle->zip) != UNZ_OK || m_read != m_declaredSize)
            throwDamaged(QStringLiteral("a parte \"%1\" está incompleta ou corrompida").arg(m_name));
        return {};
    }
    chunk.truncate(n);
    return chunk;
}

} // namespace cotacao::sheet
