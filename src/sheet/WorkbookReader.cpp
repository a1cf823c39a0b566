/*
 * Turns the bytes of an Excel 97-2003 file into a Workbook. After a signature check the workbook
 * stream is taken out of the compound file, and a pass over its global section gathers number
 * formats, shared strings and the list of sheets. Each worksheet in that list is then parsed from
 * its own offset. Its cells are resolved against those globals, so the global section has to be
 * read in full first. Records are views into the stream, which must stay alive and unchanged until
 * the last sheet is done.
 */
#include "WorkbookReader.h"

#include "Biff.h"
#include "BiffString.h"
#include "ByteReader.h"
#include "CompoundFile.h"
#include "SheetError.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstring>
#include <optional>

namespace cotacao::sheet {

namespace {

constexpr qint64 MaxFileSize = 512ll * 1024 * 1024;

// A record's id and its payload without the 4-byte header. data points into the workbook stream
// and owns nothing.
struct Record
{
    quint16 id = 0;
    QByteArrayView data;
};

// Walks the records of the workbook stream from a given position.
class RecordStream final
{
public:
    RecordStream(QByteArrayView stream, qsizetype start)
        : m_stream(stream)
        , m_pos(start)
    {
    }

    bool atEnd() const { return m_pos + 4 > m_stream.size(); }

    Record next()
    {
        if (atEnd())
            throwCorrupt(QStringLiteral("fim inesperado dos dados da planilha"));
        const quint16 id = loadU16(m_stream.data() + m_pos);
        const quint16 length = loadU16(m_stream.data() + m_pos + 2);
        // The length comes from the file, so it is checked before slicing. A record of length 10
        // at position 100 needs 114 bytes of stream and leaves m_pos at 114.
        if (m_pos + 4 + length > m_stream.size())
            throwCorrupt(QStringLiteral("registro 0x%1 ultrapassa o fim dos dados").arg(id, 4, 16, QLatin1Char('0')));
        Record r{id, m_stream.sliced(m_pos + 4, length)};
        m_pos += 4 + length;
        return r;
    }

    std::optional<quint16> peekId() const
    {
        if (atEnd())
            return std::nullopt;
        return loadU16(m_stream.data() + m_pos);
    }

    // The record's data followed by the data of every CONTINUE record right after it.
    std::vector<QByteArrayView> withContinues(const Record &first)
    {
        std::vector<QByteArrayView> segments{first.data};
        // At the end of the stream peekId() is empty and equals no id, which ends the loop. The
        // CONTINUE records are consumed here, so the caller goes on with the record after them.
        while (peekId() == biff::Continue)
            segments.push_back(next().data);
        return segments;
    }

private:
    QByteArrayView m_stream;
    qsizetype m_pos;
};

struct SheetEntry
{
    quint32 offset;
    quint8 type;
    QString name;
};

// What the global section gives the sheets. Cells refer to sst and to formats->xfFormats by
// position, so both must keep the file's order.
struct Globals
{
    std::shared_ptr<FormatTable> formats = std::make_shared<FormatTable>();
    std::vector<QString> sst;
    std::vector<SheetEntry> sheets;
};

void checkBof(const Record &r, quint16 expectedType)
{
    if (r.id == biff::Bof2 || r.id == biff::Bof3 || r.id == biff::Bof4)
        throwUnsupported(QStringLiteral("planilha do Excel 4.0 ou anterior"));
    if (r.id != biff::Bof)
        throwCorrupt(QStringLiteral("registro inicial (BOF) ausente"));
    ByteReader in(r.data, "registro BOF");
    const quint16 version = in.u16();
    const quint16 type = in.u16();
    if (version != biff::Biff8Version)
        throwUnsupported(QStringLiteral("planilha do Excel 5.0/95 ou anterior"));
    if (type != expectedType)
        throwCorrupt(QStringLiteral("tipo de seção inesperado (0x%1)").arg(type, 4, 16, QLatin1Char('0')));
}

void readSst(RecordStream &records, const Record &first, Globals &g)
{
    ContinuedReader in(records.withContinues(first), "tabela de textos (SST)");
    in.u32(); // total number of references: informative only
    const quint32 unique = in.u32();
    // The count is never used to reserve memory: a string takes at least 3 bytes of real data.
    g.sst.clear();
    for (quint32 i = 0; i < unique; ++i) {
        if (in.atEnd())
            throwCorrupt(QStringLiteral("a tabela de textos anuncia %1 textos mas contém %2").arg(unique).arg(i));
        g.sst.push_back(in.unicodeString(true));
    }
}

void readFormat(const Record &r, Globals &g)
{
    ContinuedReader in({r.data}, "registro FORMAT");
    const quint16 index = in.u16();
    QString code = in.unicodeString(true);
    auto &formats = g.formats->customFormats;
    // The format number has 16 bits, so the table grows to at most 65536 entries. Numbers without
    // a FORMAT record stay as empty strings, and a repeated number replaces the earlier code.
    if (formats.size() <= index)
        formats.resize(size_t(index) + 1);
    formats[index] = std::move(code);
}

void readBoundSheet(const Record &r, Globals &g)
{
    ByteReader head(r.data, "registro BOUNDSHEET");
    SheetEntry e;
    e.offset = head.u32();
    head.u8(); // visibility: hidden sheets still count, as in Excel's Worksheets collection
    e.type = head.u8();
    ContinuedReader name({r.data.sliced(6)}, "nome da planilha");
    e.name = name.unicodeString(false);
    g.sheets.push_back(std::move(e));
}

// XF records carry no number of their own: the position in xfFormats is the number cells use, so
// each record must be appended, even one equal to another.
void readXf(const Record &r, Globals &g)
{
    ByteReader in(r.data, "registro XF");
    in.u16(); // font
    g.formats->xfFormats.push_back(in.u16());
}

// Reads records from the start of the stream up to the EOF of the global section, the one regular
// way out. Record types with no case here are skipped.
Globals readGlobals(QByteArrayView stream)
{
    RecordStream records(stream, 0);
    checkBof(records.next(), biff::BofGlobals);
    Globals g;
    for (;;) {
        if (records.atEnd())
            throwCorrupt(QStringLiteral("fim inesperado da seção global da pasta de trabalho"));
        const Record r = records.next();
        switch (r.id) {
        case biff::Eof:
            return g;
        // Stops here, since the records after FILEPASS are encrypted and would be misread.
        case biff::FilePass:
            throwUnsupported(QStringLiteral("planilha protegida por senha"));
        case biff::DateMode:
            g.formats->date1904 = ByteReader(r.data, "registro DATEMODE").u16() == 1;
            break;
        case biff::Format:
            readFormat(r, g);
            break;
        case biff::Xf:
            readXf(r, g);
            break;
        case biff::Sst:
            readSst(records, r, g);
            break;
        case biff::BoundSheet:
            readBoundSheet(r, g);
            break;
        default:
            break;
        }
    }
}

struct CellHead
{
    quint16 row;
    quint16 column;
    quint16 xf;
};

CellHead readCellHead(ByteReader &in)
{
    CellHead h;
    h.row = in.u16();
    h.column = in.u16();
    h.xf = in.u16();
    return h;
}

// An RK packs a number into 32 bits: bit 1 chooses between a 30-bit signed integer and the top 30
// bits of a double, and bit 0 divides by 100. 0x0000C0E7 has both bits set: shifted right by 2 it
// is 12345, giving 123.45. 0x3FF00000 has neither and becomes the double 1.0.
double decodeRk(quint32 rk)
{
    double v;
    if (rk & 0x02) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

// Parses one worksheet into one Sheet. It holds references to the globals and the sheet, which
// must outlive it, and carries state between records only for a formula whose text is still to
// come.
class WorksheetParser final
{
public:
    WorksheetParser(QByteArrayView stream, const Globals &globals, Sheet &sheet)
        : m_stream(stream)
        , m_globals(globals)
        , m_sheet(sheet)
    {
    }

    void parse(quint32 offset)
    {
        if (offset >= quint64(m_stream.size()))
            throwCorrupt(QStringLiteral("posição da planilha \"%1\" fora dos dados").arg(m_sheet.name()));
        RecordStream records(m_stream, offset);
        checkBof(records.next(), biff::BofWorksheet);
        int depth = 1; // embedded charts bring BOF/EOF pairs of their own
        // Cell records count only at depth 1: a chart's BOF raises depth to 2 and its EOF brings
        // it back to 1, so the sheet's own EOF ends the loop. If that EOF is missing, next()
        // throws at the end of the data.
        while (depth > 0) {
            const Record r = records.next();
            if (r.id == biff::Bof) {
                ++depth;
            } else if (r.id == biff::Eof) {
                --depth;
            } else if (depth == 1) {
                cellRecord(records, r);
            }
        }
        m_sheet.finish();
    }

private:
    // Handles one record at depth 1. A pending formula survives record types with no case here,
    // since one such as SHRFMLA may stand between FORMULA and its STRING; another cell record
    // drops it.
    void cellRecord(RecordStream &records, const Record &r)
    {
        ByteReader in(r.data, "registro de célula");
        switch (r.id) {
        case biff::Number: {
            const CellHead h = readCellHead(in);
            put(h, CellValue::fromNumber(in.f64()));
            break;
        }
        case biff::Rk: {
            const CellHead h = readCellHead(in);
            put(h, CellValue::fromNumber(decodeRk(in.u32())));
            break;
        }
        case biff::MulRk:
            mulRk(in);
            break;
        case biff::LabelSst: {
            const CellHead h = readCellHead(in);
            const quint32 index = in.u32();
            if (index >= m_globals.sst.size())
                throwCorrupt(QStringLiteral("célula aponta para o texto %1 de uma tabela com %2")
                                 .arg(index)
                                 .arg(m_globals.sst.size()));
            put(h, CellValue::fromText(m_globals.sst[index]));
            break;
        }
        case biff::Label:
        case biff::RString: {
            const CellHead h = readCellHead(in);
            ContinuedReader text({r.data.sliced(6)}, "registro LABEL");
            put(h, CellValue::fromText(text.unicodeString(true)));
            break;
        }
        case biff::BoolErr: {
            const CellHead h = readCellHead(in);
            // The byte after the value tells the two kinds apart: 1 then 0 is TRUE, 7 then 1 is
            // error code 7.
            const quint8 value = in.u8();
            put(h, in.u8() ? CellValue::fromErrorCode(value) : CellValue::fromBool(value != 0));
            break;
        }
        case biff::Formula:
            formula(in);
            break;
        case biff::String:
            // A STRING with no formula waiting for it is stray; ignore it like Excel does.
            if (m_pendingString) {
                ContinuedReader text(records.withContinues(r), "registro STRING");
                put(*m_pendingString, CellValue::fromText(text.unicodeString(true)));
                m_pendingString.reset();
            }
            return;
        default:
            return;
        }
        // FORMULA sets the pending cell itself, so resetting it here would lose the text that
        // follows.
        if (r.id != biff::Formula)
            m_pendingString.reset();
    }

    void mulRk(ByteReader &in)
    {
        const quint16 row = in.u16();
        const quint16 first = in.u16();
        // The record ends with the 2-byte last column, which is left out of the count; each cell
        // takes 6 bytes. With 20 bytes remaining, (20 - 2) / 6 gives 3 cells.
        const qsizetype count = (in.remaining() - 2) / 6;
        for (qsizetype i = 0; i < count && first + i < biff::MaxColumns; ++i) {
            const quint16 xf = in.u16();
            const double v = decodeRk(in.u32());
            put({row, quint16(first + i), xf}, CellValue::fromNumber(v));
        }
    }

    void formula(ByteReader &in)
    {
        const CellHead h = readCellHead(in);
        const QByteArrayView result = in.bytes(8);
        m_pendingString.reset();
        // Unless its last two bytes are 0xFFFF, the 8-byte result is a plain double. Otherwise
        // byte 0 tells the kind and byte 2 holds the boolean or the error code.
        if (loadU16(result.data() + 6) != 0xFFFF) {
            put(h, CellValue::fromNumber(loadF64(result.data())));
            return;
        }
        switch (quint8(result[0])) {
        case 0:
            m_pendingString = h;
            break; // the text follows in a STRING record
        case 1:
            put(h, CellValue::fromBool(result[2] != 0));
            break;
        case 2:
            put(h, CellValue::fromErrorCode(quint8(result[2])));
            break;
        default:
            put(h, CellValue());
            break;
        }
    }

    void put(const CellHead &h, CellValue value)
    {
        if (h.column >= biff::MaxColumns)
            return; // beyond column IV: no BIFF8 sheet has it, and nothing could address it
        m_sheet.put(h.row, h.column, h.xf, std::move(value));
    }

    QByteArrayView m_stream;
    const Globals &m_globals;
    Sheet &m_sheet;
    // The formula cell whose text comes in a later STRING record; empty when none is waiting.
    std::optional<CellHead> m_pendingString;
};

void checkSignature(const QByteArray &file)
{
    if (file.isEmpty())
        throw Error(QStringLiteral("O arquivo da planilha está vazio."));
    if (file.startsWith("PK\x03\x04"))
        throwUnsupported(QStringLiteral("pasta de trabalho do Excel 2007 ou posterior (.xlsx)"));
    if (file.size() < 8 || QByteArrayView(file).first(8) != QByteArrayView(cfb::Signature, 8))
        throw Error(QStringLiteral("O arquivo não é uma planilha do Excel 97-2003 (.xls)."));
}

} // namespace

Workbook readWorkbook(const QByteArray &file)
{
    checkSignature(file);
    const QByteArray stream = readCompoundStream(file, {QStringLiteral("Workbook"), QStringLiteral("Book")});
    const Globals globals = readGlobals(stream);
    std::vector<Sheet> sheets;
    QSet<quint32> offsets;
    for (const SheetEntry &entry : globals.sheets) {
        if (entry.type != 0)
            continue; // chart, macro and module sheets hold no cells for us
        // Two entries on one sheet would read it twice: a file built to exhaust memory.
        if (offsets.contains(entry.offset))
            throwCorrupt(QStringLiteral("duas planilhas na mesma posição dos dados"));
        offsets.insert(entry.offset);
        Sheet sheet(entry.name, globals.formats);
        WorksheetParser(stream, globals, sheet).parse(entry.offset);
        sheets.push_back(std::move(sheet));
    }
    return Workbook(std::move(sheets));
}

Workbook readWorkbookFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2.").arg(path, f.errorString()));
    if (f.size() > MaxFileSize)
        throw Error(QStringLiteral("O arquivo \"%1\" é grande demais para uma planilha do Excel 97-2003.").arg(path));
    const QByteArray data = f.readAll();
    // readAll() returns what it got and reports no failure itself, so the error state is asked
    // afterwards.
    if (f.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2.").arg(path, f.errorString()));
    return readWorkbook(data);
}

} // namespace cotacao::sheet
