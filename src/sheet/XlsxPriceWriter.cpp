#include "XlsxPriceWriter.h"

#include "SheetWriter.h"

#include "data/Error.h"

#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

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

void writeCell(lxw_worksheet *sheet, Formats &formats, int row, int column, const WriteCell &cell)
{
    lxw_format *format = formats.of(cell.numberFormat, isEditable(row, column));
    switch (cell.value.kind) {
    case CellKind::Text:
        check(
            worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), cell.value.text.toUtf8().constData(), format));
        break;
    case CellKind::Number:
        check(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), cell.value.number, format));
        break;
    default:
        // An empty cell keeps its format only where the supplier may type.
        if (isEditable(row, column))
            check(worksheet_write_blank(sheet, lxw_row_t(row), lxw_col_t(column), format));
        break;
    }
}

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

void writeWorkbookTo(const QByteArray &fileName, const QList<WriteRow> &rows, qsizetype items)
{
    lxw_workbook *workbook = workbook_new(fileName.constData());
    if (!workbook)
        throwWriteFailure(LXW_ERROR_CREATING_XLSX_FILE);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, SheetName.toUtf8().constData());
    Formats formats(workbook);
    try {
        for (int r = 0; r < rows.size(); ++r) {
            const int columns = int(qMax<qsizetype>(rows[r].size(), ColumnObservacao));
            for (int c = 0; c < columns; ++c)
                writeCell(sheet, formats, r, c, c < rows[r].size() ? rows[r][c] : WriteCell());
        }
        validatePrices(sheet, items);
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
    // libxlsxwriter writes to a file by name; it is made in a folder of our own.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw Error(QStringLiteral("Não foi possível criar uma pasta temporária para a planilha .xlsx."));
    const QString path = dir.filePath(QStringLiteral("planilha.xlsx"));
    writeWorkbookTo(QFile::encodeName(path), priceSheetRows(items), items.size());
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
