#pragma once

#include "SheetWriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cotacao::sheet {

// One quotation item as the price spreadsheet shows it. A null text gives an empty cell, as
// does a missing quantity or price.
struct PriceRow
{
    QString codProFabr;
    QString descDescPro;
    QString desFabr;
    std::optional<int> qtd;
    std::optional<double> preco;
    QString cna;
    QString observacao;
};

// The columns of the price spreadsheet, 1-based as the reader addresses them.
enum PriceColumn : int {
    ColumnCodigo = 1,
    ColumnProduto = 2,
    ColumnFabricante = 3,
    ColumnQtd = 4,
    ColumnPreco = 5,
    ColumnCna = 6,
    ColumnObservacao = 7,
};

// The captions of row 1, columns 1 to 7.
const QStringList &priceSheetCaptions();

// Row 1 with the captions, then one row per item in the given order.
QList<WriteRow> priceSheetRows(const QList<PriceRow> &items);
// The same one row at a time, for a writer that need not hold them all: an item's row is
// written into `row`, its cells replaced, so that the writer can reuse one row for all.
WriteRow priceSheetHeader();
void fillPriceSheetRow(const PriceRow &item, WriteRow &row);
QByteArray writePriceSheet(const QList<PriceRow> &items);
// Writes to `path` as given; callers apply xlsFileName() to the name the user chose first.
void writePriceSheetFile(const QString &path, const QList<PriceRow> &items);

// The chosen file name with its extension replaced by ".xls" (precos.txt -> precos.xls; a name
// without extension gets ".xls"). Only the last extension of the file name counts.
QString xlsFileName(const QString &chosen);
// The same with another extension (".xlsx").
QString fileNameWithExtension(const QString &chosen, const QString &extension);

} // namespace cotacao::sheet
