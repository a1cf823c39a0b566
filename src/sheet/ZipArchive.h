#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

namespace cotacao::sheet {

// The most a zip container of a spreadsheet may ask of us; beyond them the file is refused
// before anything is unpacked.
struct ZipLimits
{
    qint64 maxEntries = 10000;
    qint64 maxTotalSize = 256ll * 1024 * 1024;
    qint64 maxRatio = 1000;
};

// A zip archive held in memory (minizip), whose entries are looked up by name and read in
// chunks. Names are only compared, never used as paths: a name that would climb out of the
// archive ("../x", "/x", "C:x", backslashes) makes the whole file refused. Every fault gives a
// cotacao::Error with a message for the user.
class ZipArchive final
{
public:
    explicit ZipArchive(const QByteArray &bytes, ZipLimits limits = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool contains(const QString &name) const { return m_entries.contains(name); }
    // The unpacked size the directory declares for an entry (checked while it is read); 0 when
    // there is no such entry.
    qint64 declaredSize(const QString &name) const;

    // One entry being read; one at a time per archive.
    class Entry final
    {
    public:
        ~Entry();
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;
        // The next bytes of the entry; empty at its end, after its checksum was checked.
        QByteArray readChunk();

    private:
        friend class ZipArchive;
        Entry(ZipArchive &archive, QString name, qint64 declaredSize);
        ZipArchive &m_archive;
        QString m_name;
        qint64 m_declaredSize;
        qint64 m_read = 0;
        bool m_done = false;
    };

    // Throws when there is no such entry.
    std::unique_ptr<Entry> open(const QString &name);
    // A small entry whole (at most `maxSize` bytes).
    QByteArray readAll(const QString &name, qint64 maxSize);

private:
    struct EntryInfo
    {
        quint64 positionInDirectory;
        quint64 fileNumber;
        qint64 size;
    };
    struct Handle;

    void indexEntries();
    void addEntry(const QString &name, qint64 compressed, qint64 uncompressed, bool encrypted);

    std::unique_ptr<Handle> m_handle;
    ZipLimits m_limits;
    QHash<QString, EntryInfo> m_entries;
    qint64 m_totalRead = 0;
    bool m_entryOpen = false;
};

} // namespace cotacao::sheet
