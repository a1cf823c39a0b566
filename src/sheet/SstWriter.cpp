/*
 * Writes the workbook's distinct strings in index order and, meanwhile, notes where every
 * perBucket-th one starts; the index record written afterwards lists those places. Strings flow
 * through one open record, and a CONTINUE record opens when the room runs out.
 */
#include "SstWriter.h"

#include "Biff.h"

#include <vector>

namespace cotacao::sheet {

namespace {

struct Bucket
{
    quint32 streamOffset;
    quint16 recordOffset;
};

qsizetype spaceLeft(const RecordBuffer &out)
{
    return biff::MaxRecordData - out.recordDataSize();
}

void writeString(RecordBuffer &out, const QString &s)
{
    const bool wide = !fitsLatin1(s);
    const int charSize = wide ? 2 : 1;
    out.u16(quint16(s.size()));
    out.u8(wide ? 0x01 : 0x00);
    qsizetype done = 0;
    while (done < s.size()) {
        // Whole characters only: with 5 bytes left a wide string places 2 and the fifth byte stays
        // unused.
        const qsizetype n = qMin(s.size() - done, spaceLeft(out) / charSize);
        if (n == 0) {
            // The rest goes on in a CONTINUE record, which repeats the option byte.
            out.end();
            out.begin(biff::Continue);
            out.u8(wide ? 0x01 : 0x00);
            continue;
        }
        out.characters(QStringView(s).sliced(done, n), wide);
        done += n;
    }
}

} // namespace

void writeSharedStrings(RecordBuffer &out, const QStringList &strings, quint32 references)
{
    // Keeps the index to 128 buckets at most: up to 1024 strings take 8 each, 2000 take (2000 +
    // 127) / 128 = 16, in 125 buckets.
    const qsizetype perBucket = qMax<qsizetype>(8, (strings.size() + 127) / 128);
    std::vector<Bucket> buckets;
    out.begin(biff::Sst);
    out.u32(references);
    out.u32(quint32(strings.size()));
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const QString &s = strings[i];
        // A string's header and first character never part.
        const qsizetype needed = 3 + (s.isEmpty() ? 0 : (fitsLatin1(s) ? 1 : 2));
        if (spaceLeft(out) < needed) {
            out.end();
            out.begin(biff::Continue);
        }
        // Noted after a possible CONTINUE, so that the offsets point at the string itself.
        if (i % perBucket == 0)
            buckets.push_back({quint32(out.size()), quint16(out.size() - out.recordStart())});
        writeString(out, s);
    }
    out.end();

    out.begin(biff::ExtSst);
    out.u16(quint16(perBucket));
    for (const Bucket &b : buckets) {
        out.u32(b.streamOffset);
        out.u16(b.recordOffset);
        out.u16(0);
    }
    out.end();
}

} // namespace cotacao::sheet
