/*
 * Builds a one-sheet .xls in memory and saves it through a temporary file. WorkbookBuilder first
 * walks the rows once, turning each non-empty cell into a CellRecord and gathering the number
 * formats and distinct strings it needs. Only then can it write the global records, which list
 * those formats and strings, followed by the sheet's records, which refer to them by index. The
 * numbers handed out while collecting therefore have to match the order of writing.
 */
#include "SheetWriter.h"

#include "Biff.h"
#include "CompoundFile.h"
#include "NumberFormat.h"
#include "RecordBuffer.h"
#include "SstWriter.h"

#include "data/Error.h"

#include <QHash>
#include <QSaveFile>

#include <cmath>
#include <utility>

namespace cotacao::sheet {

namespace {

constexpr quint16 StyleXfCount = 15;  // XF 0-14: the style XFs Excel expects
constexpr quint16 DefaultCellXf = 15; // XF 15: cells in General
constexpr quint16 FirstCustomFormat = 164;
constexpr quint16 Palette = 0x20C0; // automatic foreground (64) and background (65)

// Number formats used by the cells, each with its XF.
class FormatRegistry final
{
public:
    // Gives the XF index for a format code, registering the code at first use. The last code is
    // remembered, so a run of cells with one format skips the hash; an empty code returns earlier
    // and so never matches the empty initial m_lastCode.
    quint16 xfFor(const QString &code)
    {
        if (code.isEmpty())
            return DefaultCellXf;
        if (code == m_lastCode)
            return m_lastXf;
        m_lastCode = code;
        m_lastXf = lookUp(code);
        return m_lastXf;
    }

    struct Format
    {
        QString code;
        quint16 index;
    };
    const QList<Format> &formats() const { return m_formats; }

private:
    quint16 lookUp(const QString &code)
    {
        if (code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
            return DefaultCellXf;
        auto it = m_xfByCode.constFind(code);
        if (it != m_xfByCode.constEnd())
            return *it;
        // XFs are numbered by place in m_formats: the first entry gets 16, the second 17.
        // writeXfs() writes them in that order, so entries must not be moved or removed.
        const quint16 xf = quint16(DefaultCellXf + 1 + m_formats.size());
        m_formats.append({code, formatIndex(code)});
        m_xfByCode.insert(code, xf);
        return xf;
    }

    quint16 formatIndex(const QString &code) const
    {
        // Built-ins whose look does not depend on the reader's locale.
        for (quint16 i : {1, 2, 3, 4, 9, 10, 11, 12, 13, 45, 46, 47, 48, 49}) {
            if (builtInFormatCode(i) == code)
                return i;
        }
        // Custom indexes run on from 164 without gaps, counting only custom entries: after one
        // built-in and two custom formats the next gets 166.
        quint16 custom = FirstCustomFormat;
        for (const Format &f : m_formats)
            custom += f.index >= FirstCustomFormat;
        return custom;
    }

    QList<Format> m_formats;
    QHash<QString, quint16> m_xfByCode;
    QString m_lastCode;
    quint16 m_lastXf = DefaultCellXf;
};

// One non-empty cell, ready to write, at a 0-based position. It points at the value in the
// caller's rows instead of holding it, so those rows must stay alive and unchanged until the build
// ends. sstIndex counts only for text.
struct CellRecord
{
    quint16 row;
    quint16 column;
    quint16 xf;
    const CellValue *value;
    quint32 sstIndex;
};

// Refuses an empty name, one over 31 UTF-16 units or one with a forbidden character;
// writeGlobals() relies on this to store the length in one byte.
void checkSheetName(const QString &name)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    bool bad = name.isEmpty() || name.size() > 31;
    for (QChar c : name)
        bad = bad || forbidden.contains(c);
    if (bad)
        throw Error(QStringLiteral("Nome de planilha inválido: \"%1\" (de 1 a 31 caracteres, sem []:*?/\\).").arg(name));
}

void writeBof(RecordBuffer &out, quint16 type)
{
    out.begin(biff::Bof);
    out.u16(biff::Biff8Version);
    out.u16(type);
    out.u16(0x0DBB); // build and year of the application, as Excel 97 writes them
    out.u16(0x07CC);
    out.u32(0);
    out.u32(0x00000006);
    out.end();
}

void writeSimple(RecordBuffer &out, quint16 id, std::initializer_list<quint16> values)
{
    out.begin(id);
    for (quint16 v : values)
        out.u16(v);
    out.end();
}

void writeFont(RecordBuffer &out)
{
    out.begin(biff::Font);
    out.u16(200); // 10 points, in twentieths
    out.u16(0);
    out.u16(0x7FFF);
    out.u16(400);
    out.u16(0);
    out.u8(0);
    out.u8(0);
    out.u8(0);
    out.u8(0);
    const QString name = QStringLiteral("Arial");
    out.u8(quint8(name.size()));
    out.u8(0);
    out.characters(name, false);
    out.end();
}

void writeXf(RecordBuffer &out, quint16 font, quint16 format, bool style, quint8 usedAttributes)
{
    out.begin(biff::Xf);
    out.u16(font);
    out.u16(format);
    out.u16(style ? 0xFFF5 : 0x0001); // locked; a style has no parent, a cell has style XF 0
    out.u8(0x20);                     // aligned to the bottom
    out.u8(0);
    out.u8(0);
    out.u8(usedAttributes);
    out.u32(0);
    out.u32(0);
    out.u16(Palette);
    out.end();
}

void writeFormats(RecordBuffer &out, const FormatRegistry &registry)
{
    for (const auto &f : registry.formats()) {
        // Built-in formats are known by index alone and need no FORMAT record.
        if (f.index < FirstCustomFormat)
            continue;
        const bool wide = !fitsLatin1(f.code);
        out.begin(biff::Format);
        out.u16(f.index);
        out.u16(quint16(f.code.size()));
        out.u8(wide ? 1 : 0);
        out.characters(f.code, wide);
        out.end();
    }
}

// The order gives each XF its index: 15 styles, then the General cell XF at 15, then one per
// registered format from 16 up, as lookUp() numbered them.
void writeXfs(RecordBuffer &out, const FormatRegistry &registry)
{
    writeXf(out, 0, 0, true, 0x00);
    for (quint16 i = 1; i < StyleXfCount; ++i)
        writeXf(out, i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, true, 0xF4);
    writeXf(out, 0, 0, false, 0x00);
    for (const auto &f : registry.formats())
        writeXf(out, 0, f.index, false, 0x04); // the number format differs from the style's
}

// Writes one record per cell. Empty values must not come here, since the last branch would turn
// them into #NUM!; collectCells() drops them.
void writeCell(RecordBuffer &out, const CellRecord &c)
{
    const CellValue &v = *c.value;
    if (v.kind == CellKind::Text) {
        out.begin(biff::LabelSst);
        out.u16(c.row);
        out.u16(c.column);
        out.u16(c.xf);
        out.u32(c.sstIndex);
    } else if (v.kind == CellKind::Number && std::isfinite(v.number)) {
        out.begin(biff::Number);
        out.u16(c.row);
        out.u16(c.column);
        out.u16(c.xf);
        out.f64(v.number);
    } else {
        // Excel has no NaN or infinity: such numbers become #NUM!.
        const bool isBool = v.kind == CellKind::Bool;
        out.begin(biff::BoolErr);
        out.u16(c.row);
        out.u16(c.column);
        out.u16(c.xf);
        out.u8(isBool ? quint8(v.boolean) : v.kind == CellKind::Error ? v.errorCode : quint8(CellError::Num));
        // This byte tells how to read the one before: 0 for a boolean, 1 for an error code.
        out.u8(isBool ? 0 : 1);
    }
    out.end();
}

class WorkbookBuilder final
{
public:
    WorkbookBuilder(const QString &sheetName, const QList<WriteRow> &rows)
        : m_sheetName(sheetName)
        , m_rows(rows)
    {
    }

    QByteArray build()
    {
        checkSheetName(m_sheetName);
        collectCells();
        // An estimate: 16 bytes a cell, the bound on the strings and 8192 for the rest; 1000
        // numeric cells ask for 24,192.
        m_out.reserve(qsizetype(m_cells.size()) * 16 + m_stringBytes + 8192);
        writeGlobals();
        const qsizetype sheetStart = m_out.size();
        // The globals precede the sheet but must state where it starts, so writeGlobals() leaves a
        // zero there and the offset goes in now.
        m_out.patchU32(m_boundSheetOffset, quint32(sheetStart));
        writeSheet();
        // Streams under 4096 bytes would belong in the mini stream; padding keeps it simple.
        m_out.padTo(cfb::MiniStreamCutoff);
        return buildCompoundFile(QStringLiteral("Workbook"), m_out.data());
    }

private:
    void collectCells()
    {
        if (m_rows.size() > biff::MaxRows)
            throw Error(QStringLiteral("A planilha tem %1 linhas; o formato Excel 97-2003 aceita no máximo %2.")
                            .arg(m_rows.size())
                            .arg(biff::MaxRows));
        QHash<QString, quint32> sstIndex;
        sstIndex.reserve(m_rows.size() * 4);
        m_cells.reserve(size_t(m_rows.size()) * 7);
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            const WriteRow &row = m_rows[r];
            if (row.size() > biff::MaxColumns)
                throw Error(QStringLiteral("A linha %1 tem %2 colunas; o formato Excel 97-2003 aceita no máximo %3.")
                                .arg(r + 1)
                                .arg(row.size())
                                .arg(biff::MaxColumns));
            for (qsizetype c = 0; c < row.size(); ++c) {
                const WriteCell &cell = row[c];
                if (cell.value.isEmpty())
                    continue;
                // The limits checked above let r and c narrow to quint16; the format is registered
                // here, before writeFormats() and writeXfs() read the list.
                CellRecord rec{quint16(r), quint16(c), m_formats.xfFor(cell.numberFormat), &cell.value, 0};
                if (cell.value.kind == CellKind::Text)
                    rec.sstIndex = internString(sstIndex, cell.value.text, int(r), int(c));
                m_cells.push_back(rec);
            }
        }
    }

    // Returns the table index of a text, adding it at first sight. Cells "A", "B", "A" get 0, 1, 0
    // and leave two strings but three references, since m_references counts each text cell.
    quint32 internString(QHash<QString, quint32> &index, const QString &text, int row, int column)
    {
        if (text.size() > biff::MaxTextLength)
            throw Error(QStringLiteral("O texto da linha %1, coluna %2 tem %3 caracteres; o Excel aceita no máximo %4.")
                            .arg(row + 1)
                            .arg(column + 1)
                            .arg(text.size())
                            .arg(biff::MaxTextLength));
        ++m_references;
        auto it = index.constFind(text);
        if (it != index.constEnd())
            return *it;
        const quint32 i = quint32(m_strings.size());
        index.insert(text, i);
        m_strings.append(text);
        // Counts 3 header bytes and two per character, the wide case, so "abc" counts 9 though it
        // takes 6 in Latin-1.
        m_stringBytes += 3 + text.size() * 2;
        return i;
    }

    void writeGlobals()
    {
        writeBof(m_out, biff::BofGlobals);
        writeSimple(m_out, biff::CodePage, {1200});
        writeSimple(m_out, biff::Window1, {0, 0, 0x3A5C, 0x1E00, 0x0038, 0, 0, 1, 0x0258});
        writeSimple(m_out, biff::DateMode, {0});
        // Four equal fonts, so that the font indexes 0 to 2 used in writeXfs() exist.
        for (int i = 0; i < 4; ++i)
            writeFont(m_out);
        writeFormats(m_out, m_formats);
        writeXfs(m_out, m_formats);
        m_out.begin(biff::Style);
        m_out.u16(0x8000); // built-in style "Normal" on XF 0
        m_out.u8(0);
        m_out.u8(0xFF);
        m_out.end();

        m_out.begin(biff::BoundSheet);
        // Taken after begin(), so that it marks the record's first data field and not its header.
        m_boundSheetOffset = m_out.size();
        m_out.u32(0); // patched once the sheet's position is known
        m_out.u8(0);
        m_out.u8(0);
        const bool wide = !fitsLatin1(m_sheetName);
        m_out.u8(quint8(m_sheetName.size()));
        m_out.u8(wide ? 1 : 0);
        m_out.characters(m_sheetName, wide);
        m_out.end();

        writeSharedStrings(m_out, m_strings, m_references);
        writeSimple(m_out, biff::Eof, {});
    }

    void writeSheet()
    {
        writeBof(m_out, biff::BofWorksheet);
        quint32 lastRow = 0;
        quint16 firstColumn = 0xFFFF;
        quint16 lastColumn = 0;
        for (const CellRecord &c : m_cells) {
            // The upper bounds are one past the last cell, the lower ones are not: cells in rows 2
            // to 4 (0-based) give 2 and 5.
            lastRow = qMax<quint32>(lastRow, c.row + 1u);
            firstColumn = qMin(firstColumn, c.column);
            lastColumn = qMax<quint16>(lastColumn, quint16(c.column + 1));
        }
        m_out.begin(biff::Dimensions);
        // Cells were collected row by row, so the first one has the lowest row; columns restart in
        // each row and need the minimum.
        m_out.u32(m_cells.empty() ? 0 : m_cells.front().row);
        m_out.u32(lastRow);
        m_out.u16(m_cells.empty() ? 0 : firstColumn);
        m_out.u16(lastColumn);
        m_out.u16(0);
        m_out.end();
        for (const CellRecord &c : m_cells)
            writeCell(m_out, c);
        m_out.begin(biff::Window2);
        m_out.u16(0x06B6); // grid, headers, zeros, outline; selected and shown
        m_out.u16(0);
        m_out.u16(0);
        m_out.u16(0x40);
        m_out.u16(0);
        m_out.u16(0);
        m_out.u16(0);
        m_out.u32(0);
        m_out.end();
        writeSimple(m_out, biff::Eof, {});
    }

    // References, not copies: the name and rows must outlive the builder, which holds as callers
    // create it and build within a single expression.
    const QString &m_sheetName;
    const QList<WriteRow> &m_rows;
    RecordBuffer m_out;
    FormatRegistry m_formats;
    std::vector<CellRecord> m_cells;
    QStringList m_strings;
    qsizetype m_stringBytes = 0;
    quint32 m_references = 0;
    qsizetype m_boundSheetOffset = 0;
};

QString saveFailureReason(const QSaveFile &file)
{
    switch (file.error()) {
    case QFileDevice::PermissionsError:
        return QStringLiteral("permissão negada");
    case QFileDevice::WriteError:
        return QStringLiteral("erro de gravação; verifique o espaço em disco");
    default:
        return file.errorString();
    }
}

} // namespace

WriteCell::WriteCell(CellValue cellValue, QString format)
    : value(std::move(cellValue))
    , numberFormat(std::move(format))
{
}

SheetWriter::SheetWriter(QString sheetName)
    : m_sheetName(std::move(sheetName))
{
}

void SheetWriter::appendRow(WriteRow row)
{
    m_rows.append(std::move(row));
}

QByteArray SheetWriter::workbook() const
{
    return WorkbookBuilder(m_sheetName, m_rows).build();
}

void SheetWriter::save(const QString &path) const
{
    // The bytes are complete before the file is touched, so rows that exceed the limits throw and
    // leave the old file as it was.
    saveFileAtomically(path, workbook());
}

QByteArray writeWorkbook(const QList<WriteRow> &rows, const QString &sheetName)
{
    return WorkbookBuilder(sheetName, rows).build();
}

void writeWorkbookFile(const QString &path, const QList<WriteRow> &rows, const QString &sheetName)
{
    saveFileAtomically(path, writeWorkbook(rows, sheetName));
}

void saveFileAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    // Each step runs only if the one before succeeded. Until commit() the data sits in a temporary
    // file, which QSaveFile discards on destruction, so a failed write leaves the target as it
    // was. A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.").arg(path, saveFailureReason(file)));
}

} // namespace cotacao::sheet
