/*
 * Keeps table values in one set of arrays per field, with the row id as the index into them, and
 * converts text to Windows-1252 on the way in. Rows come either singly, through addRow and the
 * setters, or in bulk, through addRows followed by adoptColumn for each field. A text cell is an
 * offset and length into its column's shared buffer; replaced or dropped bytes stay there, counted
 * as garbage, until compactText packs the buffer. Text writes can therefore move the buffer, and a
 * view from bytesAt should not be kept across one.
 */
#include "RowStore.h"

#include "data/Windows1252.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace cotacao::data::detail {

// The old columns are cleared before the resize, so none of them carries arrays over into a field
// of another type.
void RowStore::reset(const QList<FieldDef> &fields)
{
    m_columns.clear();
    m_columns.resize(fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i)
        m_columns[i].type = fields[i].type;
    clearRows();
}

// Keeps the columns and their types but restarts row ids at 0, so ids handed out earlier no longer
// mean the same rows.
void RowStore::clearRows()
{
    for (Column &column : m_columns) {
        column.ints = {};
        column.floats = {};
        column.texts = {};
        column.nulls = {};
        column.text = {};
        column.garbage = 0;
    }
    m_rowSlots = 0;
}

// For text columns this covers only the offset and length pairs; the characters are reserved
// through reserveText.
void RowStore::reserve(std::size_t rows)
{
    for (Column &column : m_columns) {
        switch (column.type) {
        case FieldType::Integer:
            column.ints.reserve(rows);
            column.nulls.reserve(rows);
            break;
        case FieldType::Float:
            column.floats.reserve(rows);
            column.nulls.reserve(rows);
            break;
        case FieldType::Text:
            column.texts.reserve(rows);
            break;
        }
    }
}

void RowStore::reserveText(int field, std::size_t bytes)
{
    m_columns[field].text.reserve(bytes);
}

// Each column grows by one entry in the arrays its type uses, which keeps their lengths equal to
// m_rowSlots and lets the new id index them all. Text has no null bit, since the length in TextRef
// marks a null.
RowId RowStore::addRow()
{
    for (Column &column : m_columns) {
        switch (column.type) {
        case FieldType::Integer:
            column.ints.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Float:
            column.floats.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Text:
            column.texts.push_back(TextRef{});
            break;
        }
    }
    return RowId(m_rowSlots++);
}

QByteArrayView RowStore::textAt(RowId row, int field) const
{
    const Column &column = m_columns[field];
    const TextRef &ref = column.texts[row];
    if (ref.length == TextRef::kNull)
        return {};
    return QByteArrayView(column.text.data() + ref.offset, ref.length);
}

// The null test comes first because a null number is stored as 0 and could not be told from a real
// zero afterwards.
QVariant RowStore::value(RowId row, int field) const
{
    if (isNull(row, field))
        return {};
    const Column &column = m_columns[field];
    switch (column.type) {
    case FieldType::Integer:
        return QVariant(int(column.ints[row]));
    case FieldType::Float:
        return QVariant(column.floats[row]);
    case FieldType::Text:
        return QVariant(windows1252::decode(textAt(row, field)));
    }
    return {};
}

// Expects a value that normalizeValue could have produced; an invalid QVariant means null. The
// type id is tested before each cast of constData, since reading the raw pointer as another type
// would be undefined.
void RowStore::setValue(RowId row, int field, const QVariant &normalized)
{
    Column &column = m_columns[field];
    const bool null = !normalized.isValid();
    switch (column.type) {
    case FieldType::Integer:
        // Values come normalized: an int or a double is read in place, without a conversion.
        column.ints[row] = null                                  ? 0
                         : normalized.typeId() == QMetaType::Int ? *static_cast<const int *>(normalized.constData())
                                                                 : normalized.toInt();
        column.nulls[row] = null;
        break;
    case FieldType::Float:
        column.floats[row] = null                                     ? 0
                           : normalized.typeId() == QMetaType::Double ? *static_cast<const double *>(normalized.constData())
                                                                      : normalized.toDouble();
        column.nulls[row] = null;
        break;
    case FieldType::Text:
        // Only the reference is reset. The bytes stay in the buffer and count as garbage until a
        // compaction.
        if (null) {
            TextRef &ref = column.texts[row];
            if (ref.length != TextRef::kNull)
                column.garbage += ref.length;
            ref = TextRef{};
        } else if (normalized.typeId() != QMetaType::QString
                   || !storePlainText(column, column.texts[row], *static_cast<const QString *>(normalized.constData()))) {
            // Reached for text with characters outside the plain range, for more than 256
            // characters, and for variants that are not a QString.
            storeText(column, column.texts[row], windows1252::encode(normalized.toString()));
        }
        break;
    }
}

// The limit counts bytes after conversion. Windows-1252 uses one byte per character, so the cut
// cannot split one.
void RowStore::setText(RowId row, int field, QStringView text, int maxBytes)
{
    QByteArray bytes = windows1252::encode(text);
    if (maxBytes > 0 && bytes.size() > maxBytes)
        bytes.truncate(maxBytes);
    if (bytes.isEmpty()) {
        setValue(row, field, QVariant());
        return;
    }
    Column &column = m_columns[field];
    storeText(column, column.texts[row], bytes);
}

void RowStore::setBytes(RowId row, int field, QByteArrayView bytes)
{
    // Storing zero bytes would leave a text of length 0, which isNull does not report as null, so
    // empty input takes the null path.
    if (bytes.isEmpty()) {
        setValue(row, field, QVariant());
        return;
    }
    Column &column = m_columns[field];
    storeText(column, column.texts[row], bytes);
}

// Text whose characters are their own bytes in the code page (Latin-1 outside 0x80..0x9F),
// written without a conversion buffer; false, with nothing written, for any other text.
bool RowStore::storePlainText(Column &column, TextRef &ref, const QString &text)
{
    // Bounds the stack buffer below; longer text is left to the encoder.
    constexpr qsizetype kLongest = 256;
    if (text.size() > kLongest)
        return false;
    char bytes[kLongest];
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = units[i];
        // Units 0x80 to 0x9F are control characters in Unicode, but those bytes stand for other
        // characters in Windows-1252, so they cannot be copied across.
        if (unit > 0xFF || (unit >= 0x80 && unit < 0xA0))
            return false;
        bytes[i] = char(unit);
    }
    storeText(column, ref, QByteArrayView(bytes, text.size()));
    return true;
}

// Writes the bytes and keeps the garbage count exact. If a 10-byte text becomes 4 bytes, it stays
// in place and 6 bytes turn to garbage; if it then becomes 7 bytes, it no longer fits, so the 4
// are given up as well and the new text goes to the end.
void RowStore::storeText(Column &column, TextRef &ref, QByteArrayView bytes)
{
    const std::uint32_t length = std::uint32_t(bytes.size());
    if (ref.length != TextRef::kNull && length <= ref.length) {
        // Fits where the old text was: overwrite in place.
        std::copy(bytes.begin(), bytes.end(), column.text.begin() + ref.offset);
        column.garbage += ref.length - length;
        ref.length = length;
        return;
    }
    if (ref.length != TextRef::kNull)
        column.garbage += ref.length;
    // The reference is set before any compaction, because compactText walks the column's
    // references and has to find the new text among them.
    ref.offset = std::uint32_t(column.text.size());
    ref.length = length;
    column.text.append(bytes.constData(), bytes.size());
    // Both conditions must hold, so small buffers are left alone and a large one is copied only
    // when over half of it is garbage: 70000 of 130000 bytes compacts, 70000 of 150000 does not.
    if (column.garbage > 65536 && column.garbage * 2 > column.text.size())
        compactText(column);
}

// Copies the live texts in row order into a new buffer and redirects each reference to its new
// offset. Row ids do not change.
void RowStore::compactText(Column &column)
{
    std::string packed;
    packed.reserve(column.text.size() - column.garbage);
    for (TextRef &ref : column.texts) {
        if (ref.length == TextRef::kNull)
            continue;
        const std::uint32_t offset = std::uint32_t(packed.size());
        packed.append(column.text, ref.offset, ref.length);
        ref.offset = offset;
    }
    column.text.swap(packed);
    column.garbage = 0;
}

// The slot itself remains and rowSlots does not shrink, so later rows keep their ids. To readers
// the row looks like one with every value null.
void RowStore::releaseRow(RowId row)
{
    for (int field = 0; field < fieldCount(); ++field)
        setValue(row, field, QVariant());
}

int RowStore::compare(RowId a, RowId b, int field) const
{
    const bool nullA = isNull(a, field);
    const bool nullB = isNull(b, field);
    // A null in a alone gives -1, in b alone 1, and two nulls give 0.
    if (nullA || nullB)
        return int(nullB) - int(nullA);
    const Column &column = m_columns[field];
    switch (column.type) {
    case FieldType::Integer: {
        const qint32 x = column.ints[a];
        const qint32 y = column.ints[b];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::Float: {
        const double x = column.floats[a];
        const double y = column.floats[b];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::Text: {
        const QByteArrayView x = textAt(a, field);
        const QByteArrayView y = textAt(b, field);
        const qsizetype n = std::min(x.size(), y.size());
        for (qsizetype i = 0; i < n; ++i) {
            // Compares code points rather than bytes: the euro sign is byte 0x80 but U+20AC, so it
            // sorts after é, byte 0xE9. The cast to unsigned keeps bytes from 0x80 up from turning
            // negative where char is signed.
            const char16_t cx = windows1252::toUnicode(static_cast<unsigned char>(x[i]));
            const char16_t cy = windows1252::toUnicode(static_cast<unsigned char>(y[i]));
            if (cx != cy)
                return cx < cy ? -1 : 1;
        }
        // With equal beginnings the shorter text comes first, so "AB" precedes "ABC".
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
    return 0;
}

// Counts the capacity of the arrays, not the part in use; the null flags take one bit each.
std::size_t RowStore::bytesReserved() const
{
    std::size_t bytes = 0;
    for (const Column &column : m_columns) {
        bytes += column.text.capacity() + column.ints.capacity() * sizeof(qint32)
               + column.floats.capacity() * sizeof(double) + column.texts.capacity() * sizeof(TextRef)
               + column.nulls.capacity() / 8;
    }
    return bytes;
}

namespace {

// The Windows-1252 bytes of well-formed UTF-8, written at out (which may be the input itself:
// never more bytes than read); returns how many.
std::size_t toWindows1252(const char *utf8, std::size_t length, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *end = p + length;
    char *start = out;
    while (p < end) {
        // ASCII runs eight bytes at a time, up to the first that is not; a whole word is loaded
        // before it is stored, so writing in place is safe.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // Only bytes outside ASCII have their top bit set. Reading the word as little-endian
            // puts the first byte in the lowest bits on every platform.
            const std::uint64_t high = qFromLittleEndian(word) & 0x8080808080808080ULL;
            if (high == 0) {
                std::memcpy(out, &word, 8);
                out += 8;
                p += 8;
                continue;
            }
            // The lowest marked bit tells how many ASCII bytes come first: for "abcé" it is bit
            // 31, and 31 / 8 gives 3 bytes to copy before the lead byte is decoded.
            for (int ascii = std::countr_zero(high) / 8; ascii > 0; --ascii)
                *out++ = char(*p++);
        }
        // The lead byte gives the sequence length and the top bits of the character; each
        // following byte adds six more. For é, C3 A9, that is 0x03 shifted by six, or 0x29, giving
        // 0xE9. A character without a Windows-1252 byte becomes a question mark.
        const unsigned char lead = *p;
        if (lead < 0x80) {
            *out++ = char(lead);
            ++p;
            continue;
        }
        char32_t c;
        int size;
        if (lead < 0xE0) {
            c = lead & 0x1F;
            size = 2;
        } else if (lead < 0xF0) {
            c = lead & 0x0F;
            size = 3;
        } else {
            c = lead & 0x07;
            size = 4;
        }
        for (int i = 1; i < size && p + i < end; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        p += size;
        // Latin-1 letters, the usual case, are their own byte.
        const int byte = c >= 0xA0 && c <= 0xFF ? int(c) : windows1252::fromUnicode(c);
        *out++ = byte >= 0 ? char(byte) : '?';
    }
    return std::size_t(out - start);
}

} // namespace

void RowStore::addRows(std::size_t count)
{
    for (Column &column : m_columns) {
        switch (column.type) {
        case FieldType::Integer:
            column.ints.resize(column.ints.size() + count, 0);
            column.nulls.resize(column.nulls.size() + count, true);
            break;
        case FieldType::Float:
            column.floats.resize(column.floats.size() + count, 0);
            column.nulls.resize(column.nulls.size() + count, true);
            break;
        case FieldType::Text:
            column.texts.resize(column.texts.size() + count, TextRef{});
            break;
        }
    }
    m_rowSlots += count;
}

// Call addRows first: the text branch writes into existing references and relies on them being
// null, while the number branches replace whole arrays and so need one entry for each row of the
// store.
void RowStore::adoptColumn(int field, PacketColumn &&source, int maxBytes)
{
    Column &column = m_columns[field];
    switch (column.type) {
    case FieldType::Integer:
        column.ints = std::move(source.ints);
        column.nulls = std::move(source.nulls);
        break;
    case FieldType::Float:
        column.floats = std::move(source.floats);
        column.nulls = std::move(source.nulls);
        break;
    case FieldType::Text: {
        column.text = std::move(source.text);
        // The pointer stays good through the loop because the buffer is not resized until every
        // span has been read.
        char *bytes = column.text.data();
        std::uint32_t written = 0;
        for (std::size_t row = 0; row < source.spans.size(); ++row) {
            const PacketColumn::TextSpan &span = source.spans[row];
            TextRef &ref = column.texts[row];
            // Skipped rows keep the null reference that addRows gave them.
            if (span.length == PacketColumn::TextSpan::kNull)
                continue;
            // The spans come in order, so the converted bytes never overtake the unread ones.
            std::size_t length = toWindows1252(bytes + span.offset, span.length, bytes + written);
            if (maxBytes > 0 && length > std::size_t(maxBytes))
                length = std::size_t(maxBytes);
            if (length == 0)
                continue;
            ref.offset = written;
            ref.length = std::uint32_t(length);
            // Advances by the length after the cut, so the next text overwrites the cut tail. For
            // é at offset 0 and "ab" at offset 2, the first takes one byte and the second moves
            // down to offset 1, leaving 3 bytes in all.
            written += std::uint32_t(length);
        }
        // Drops what the conversion and the cuts left over, so the texts lie back to back and the
        // garbage count can start at 0.
        column.text.resize(written);
        column.garbage = 0;
        break;
    }
    }
}

} // namespace cotacao::data::detail
