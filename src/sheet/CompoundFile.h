#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace cotacao::sheet {

// Compound File Binary format ([MS-CFB]): the container of an .xls workbook.
namespace cfb {
constexpr quint32 MaxRegularSector = 0xFFFFFFFA;
constexpr quint32 DifatSector = 0xFFFFFFFC;
constexpr quint32 FatSector = 0xFFFFFFFD;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr quint32 NoStream = 0xFFFFFFFF;
constexpr quint32 MiniStreamCutoff = 4096;
constexpr int HeaderSize = 512;
constexpr int DirectoryEntrySize = 128;
extern const char Signature[8];
} // namespace cfb

// Reads the first of `names` (compared without regard to case) that is a stream of the root
// storage. Throws cotacao::Error when the container is damaged or no such stream exists.
QByteArray readCompoundStream(const QByteArray &file, const QStringList &names);

// Builds a version 3 compound file (512-byte sectors) holding one stream under the root. A
// stream shorter than the mini stream cutoff goes into the mini stream, as the format requires.
QByteArray buildCompoundFile(const QString &streamName, const QByteArray &stream);

} // namespace cotacao::sheet
