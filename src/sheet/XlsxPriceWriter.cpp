#include "XlsxPriceWriter.h"

#include "SheetWriter.h"
#include "XlsxWorkbook.h"

#include "data/Error.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace cotacao::sheet {

namespace {

const QString SheetName = QStringLiteral("Planilha1");

[[noreturn]] void throwWriteFailure(lxw_error error)
{
    throw Error(
        QStringLiteral("Não foi possível gravar a planilha .xlsx: %1.").arg(QString::fromUtf8(lxw_strerror(error))));
}

void check(lxw_error error)
{
    if (error != LXW_NO_ERROR)
        throwWriteFailure(error);
}

bool isEditable(int row, int column)
{
    return row > 0 && (column == ColumnPreco - 1 || column == ColumnObservacao - 1);
}

// One format per number format and lock state; libxlsxwriter owns them. A locked cell without
// a number format takes none: libxlsxwriter keeps the XF of a format only for the first of its
// kind, so one equal to its default format is looked up anew for every cell written with it,
// which cost as much as writing the cells.
class Formats final
{
public:
    explicit Formats(lxw_workbook *workbook)
        : m_workbook(workbook)
    {
    }

    lxw_format *of(const QString &numberFormat, bool unlocked)
    {
        if (numberFormat.isEmpty() && !unlocked)
            return nullptr;
        for (const Known &known : m_known) {
            if (known.unlocked == unlocked && known.numberFormat == numberFormat)
                return known.format;
        }
        lxw_format *format = workbook_add_format(m_workbook);
        if (!numberFormat.isEmpty())
            format_set_num_format(format, numberFormat.toUtf8().constData());
        if (unlocked)
            format_set_unlocked(format);
        m_known.push_back({numberFormat, unlocked, format});
        return format;
    }

private:
    struct Known
    {
        QString numberFormat;
        bool unlocked;
        lxw_format *format;
    };
    lxw_workbook *m_workbook;
    std::vector<Known> m_known; // a handful: a list beats a hash of built keys
};

// The cells of one row at a time; libxlsxwriter copies the text it is given, so one buffer
// serves every cell's UTF-8.
class RowWriter final
{
public:
    RowWriter(lxw_workbook *workbook, lxw_worksheet *sheet)
        : m_sheet(sheet)
        , m_formats(workbook)
    {
    }

    void write(int row, const WriteRow &cells)
    {
        const int columns = int(qMax<qsizetype>(cells.size(), ColumnObservacao));
        for (int c = 0; c < columns; ++c)
            writeCell(row, c, c < cells.size() ? cells[c] : WriteCell());
    }

private:
    void writeCell(int row, int column, const WriteCell &cell)
    {
        const bool editable = isEditable(row, column);
        lxw_format *format = m_formats.of(cell.numberFormat, editable);
        const auto r = lxw_row_t(row);
        const auto c = lxw_col_t(column);
        switch (cell.value.kind) {
        case CellKind::Text:
            check(worksheet_write_string(m_sheet, r, c, utf8(cell.value.text), format));
            break;
        case CellKind::Number:
            check(worksheet_write_number(m_sheet, r, c, cell.value.number, format));
            break;
        default:
            // An empty cell keeps its format only where the supplier may type.
            if (editable)
                check(worksheet_write_blank(m_sheet, r, c, format));
            break;
        }
    }

    const char *utf8(const QString &text)
    {
        m_utf8.resize(size_t(m_encoder.requiredSpace(text.size())) + 1);
        *m_encoder.appendToBuffer(m_utf8.data(), text) = '\0';
        return m_utf8.data();
    }

    lxw_worksheet *m_sheet;
    Formats m_formats;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::string m_utf8;
};

void validatePrices(lxw_worksheet *sheet, qsizetype items)
{
    if (items == 0)
        return;
    lxw_data_validation validation{};
    validation.validate = LXW_VALIDATION_TYPE_DECIMAL;
    validation.criteria = LXW_VALIDATION_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
    validation.value_number = 0;
    const auto price = lxw_col_t(ColumnPreco - 1);
    check(worksheet_data_validation_range(sheet, 1, price, lxw_row_t(items), price, &validation));
}

void writeWorkbookTo(const QByteArray &fileName, const QByteArray &scratchFolder, const QList<PriceRow> &items)
{
    // Streamed: the rows are written in order, and neither the cells nor a shared-string table
    // are held until the end, which had cost a third of the export.
    lxw_workbook *workbook = openStreamingWorkbook(fileName, scratchFolder);
    if (!workbook)
        throwWriteFailure(LXW_ERROR_CREATING_XLSX_FILE);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, SheetName.toUtf8().constData());
    try {
        RowWriter rows(workbook, sheet);
        rows.write(0, priceSheetHeader());
        // One row for all the items: no allocation per row among libxlsxwriter's own.
        WriteRow row;
        for (int i = 0; i < items.size(); ++i) {
            fillPriceSheetRow(items[i], row);
            rows.write(i + 1, row);
        }
        validatePrices(sheet, items.size());
        worksheet_protect(sheet, nullptr, nullptr);
    } catch (...) {
        workbook_close(workbook);
        throw;
    }
    check(workbook_close(workbook));
}

} // namespace

QByteArray writePriceSheetXlsx(const QList<PriceRow> &items)
{
    // libxlsxwriter writes to a file by name; it and libxlsxwriter's own temporary files are
    // made in a folder of our own.
    QTemporaryDir dir(scratchFolderRoot() + QStringLiteral("/cotacao-xlsx-XXXXXX"));
    if (!dir.isValid())
        throw Error(QStringLiteral("Não foi possível criar uma pasta temporária para a planilha .xlsx."));
    const QString path = dir.filePath(QStringLiteral("planilha.xlsx"));
    writeWorkbookTo(QFile::encodeName(path), QFile::encodeName(dir.path()), items);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível ler a planilha .xlsx gravada: %1.").arg(file.errorString()));
    return file.readAll();
}

void writePriceSheetXlsxFile(const QString &path, const QList<PriceRow> &items)
{
    saveFileAtomically(path, writePriceSheetXlsx(items));
}

} // namespace cotacao::sheet
