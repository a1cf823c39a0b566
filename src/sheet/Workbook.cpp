/*
 * Holds the cells of a workbook and looks them up by position. put() takes 0-based positions in
 * whatever order; finish() then sorts the entries and drops duplicates and empty ones. Lookups use
 * binary search and the row count takes the last entry, so both are right only after finish().
 * Positions given to lookups and returned in cells are 1-based.
 */
#include "Workbook.h"

#include "NumberFormat.h"

#include "data/Error.h"

#include <algorithm>
#include <utility>

namespace cotacao::sheet {

namespace {

// Row in the high half, column in the low, so sorting by key gives row then column order: row 2,
// column 3 is 0x20003. The column must stay below 65,536 or it would spill into the row.
quint32 keyOf(quint32 row, quint32 column)
{
    return (row << 16) | column;
}

} // namespace

QString FormatTable::formatCodeForXf(quint16 xf) const
{
    if (xf >= xfFormats.size())
        return QString();
    // A custom format wins over the built-in of the same index; an index with an empty or no
    // custom code falls back to the built-in.
    const quint16 format = xfFormats[xf];
    if (format < customFormats.size() && !customFormats[format].isEmpty())
        return customFormats[format];
    return builtInFormatCode(format);
}

Sheet::Sheet(QString name, std::shared_ptr<const FormatTable> formats)
    : m_name(std::move(name))
    , m_formats(std::move(formats))
{
    // displayTextOf() reads through this pointer without a check, so it must not stay null.
    if (!m_formats)
        m_formats = std::make_shared<FormatTable>();
}

void Sheet::put(quint16 row, quint16 column, quint16 xf, CellValue value)
{
    m_entries.push_back({keyOf(row, column), xf, std::move(value)});
}

void Sheet::reserve(qsizetype cells)
{
    m_entries.reserve(size_t(cells));
}

void Sheet::finish()
{
    // The zip containers' readers put their cells in order, each once: nothing to sort then.
    const bool orderedOnce = std::adjacent_find(m_entries.begin(), m_entries.end(),
                                                [](const Entry &a, const Entry &b) { return a.key >= b.key; })
                              == m_entries.end()
                          && std::none_of(m_entries.begin(), m_entries.end(),
                                          [](const Entry &e) { return e.value.isEmpty(); });
    if (!orderedOnce) {
        // Stable, so that among equal positions the last one written comes last and wins.
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
        std::vector<Entry> kept;
        kept.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // Of equal keys only the last gets past this, and only then is emptiness tested: 5
            // followed by an empty value at one position leaves no cell there.
            if (i + 1 < m_entries.size() && m_entries[i + 1].key == m_entries[i].key)
                continue;
            if (!m_entries[i].value.isEmpty())
                kept.push_back(std::move(m_entries[i]));
        }
        m_entries = std::move(kept);
    }
    // Entries are sorted by row first, so the widest column can be anywhere and takes a full pass.
    m_columnCount = 0;
    for (const Entry &e : m_entries)
        m_columnCount = std::max(m_columnCount, int(e.key & 0xFFFF) + 1);
}

const Sheet::Entry *Sheet::find(int row, int column) const
{
    // Checked before the casts: 0 would wrap around and 65,537 would overflow the key's 16 bits.
    if (row < 1 || column < 1 || row > 0x10000 || column > 0x10000)
        return nullptr;
    const quint32 key = keyOf(quint32(row - 1), quint32(column - 1));
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry &e, quint32 k) { return e.key < k; });
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
}

CellValue Sheet::value(int row, int column) const
{
    const Entry *e = find(row, column);
    return e ? e->value : CellValue();
}

QString Sheet::displayTextOf(const Entry &entry) const
{
    const CellValue &v = entry.value;
    switch (v.kind) {
    case CellKind::Empty:
        return QString();
    case CellKind::Text:
        return v.text;
    case CellKind::Bool:
        return v.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellKind::Error:
        return v.errorText();
    case CellKind::Number:
        break;
    }
    return formatNumber(v.number, m_formats->formatCodeForXf(entry.xf), m_formats->date1904);
}

QString Sheet::displayText(int row, int column) const
{
    const Entry *e = find(row, column);
    return e ? displayTextOf(*e) : QString();
}

Cell Sheet::cell(int row, int column) const
{
    Cell c{row, column, {}, {}};
    if (const Entry *e = find(row, column)) {
        c.value = e->value;
        c.displayText = displayTextOf(*e);
    }
    return c;
}

QList<Cell> Sheet::cells() const
{
    QList<Cell> out;
    out.reserve(qsizetype(m_entries.size()));
    for (const Entry &e : m_entries)
        out.append({int(e.key >> 16) + 1, int(e.key & 0xFFFF) + 1, e.value, displayTextOf(e)});
    return out;
}

int Sheet::rowCount() const
{
    return m_entries.empty() ? 0 : int(m_entries.back().key >> 16) + 1;
}

int Sheet::columnCount() const
{
    return m_columnCount;
}

Workbook::Workbook(std::vector<Sheet> sheets)
    : m_sheets(std::move(sheets))
{
}

const Sheet &Workbook::firstSheet() const
{
    if (m_sheets.empty())
        throw Error(QStringLiteral("A pasta de trabalho não contém nenhuma planilha."));
    return m_sheets.front();
}

} // namespace cotacao::sheet
