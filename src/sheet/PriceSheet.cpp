/*
 * Lays out quotation items as rows of seven cells under a caption row and passes them to the
 * workbook writer. Both writers, to memory and to a file, build the same rows through
 * priceSheetRows, which in turn uses the single-row functions. The file name helpers only change
 * text and touch no file.
 */
#include "PriceSheet.h"

#include <QDir>

namespace cotacao::sheet {

namespace {

// PRECO shows with two decimals in the item grid; the spreadsheet keeps that look.
const QString PriceFormat = QStringLiteral("0.00");

WriteCell textCell(const QString &text)
{
    return text.isEmpty() ? WriteCell() : WriteCell(CellValue::fromText(text));
}

} // namespace

const QStringList &priceSheetCaptions()
{
    // The order must match the cells appended in fillPriceSheetRow and the numbers of PriceColumn.
    static const QStringList captions{QStringLiteral("Codigo"),    QStringLiteral("Produto"), QStringLiteral("Fabricante"),
                                      QStringLiteral("Qtd"),       QStringLiteral("Preco"),   QStringLiteral("CNA"),
                                      QStringLiteral("Observação")};
    return captions;
}

WriteRow priceSheetHeader()
{
    WriteRow header;
    for (const QString &caption : priceSheetCaptions())
        header.append(CellValue::fromText(caption));
    return header;
}

void fillPriceSheetRow(const PriceRow &item, WriteRow &row)
{
    // Clearing first makes a reused row hold just this item's cells.
    row.clear();
    row.reserve(7);
    row.append(textCell(item.codProFabr));
    row.append(textCell(item.descDescPro));
    row.append(textCell(item.desFabr));
    // The test is for presence, not value: a quantity of 0 is written as 0.
    row.append(item.qtd ? WriteCell(CellValue::fromNumber(*item.qtd)) : WriteCell());
    row.append(item.preco ? WriteCell(CellValue::fromNumber(*item.preco), PriceFormat) : WriteCell());
    row.append(textCell(item.cna));
    row.append(textCell(item.observacao));
}

QList<WriteRow> priceSheetRows(const QList<PriceRow> &items)
{
    QList<WriteRow> rows;
    rows.reserve(items.size() + 1);
    rows.append(priceSheetHeader());
    for (const PriceRow &item : items) {
        WriteRow row;
        fillPriceSheetRow(item, row);
        rows.append(std::move(row));
    }
    return rows;
}

QByteArray writePriceSheet(const QList<PriceRow> &items)
{
    return writeWorkbook(priceSheetRows(items));
}

void writePriceSheetFile(const QString &path, const QList<PriceRow> &items)
{
    writeWorkbookFile(path, priceSheetRows(items));
}

QString xlsFileName(const QString &chosen)
{
    return fileNameWithExtension(chosen, QStringLiteral(".xls"));
}

QString fileNameWithExtension(const QString &chosen, const QString &extension)
{
    // A dot counts only after the last separator: in "a.b/precos" the slash is at 3 and the dot at
    // 1, so the extension is appended. QDir::separator() adds the backslash on Windows.
    const qsizetype slash = qMax(chosen.lastIndexOf(u'/'), chosen.lastIndexOf(QDir::separator()));
    const qsizetype dot = chosen.lastIndexOf(u'.');
    // A dot that starts the file name (".precos") begins a name, not an extension.
    if (dot > slash + 1)
        return chosen.left(dot) + extension;
    return chosen + extension;
}

} // namespace cotacao::sheet
