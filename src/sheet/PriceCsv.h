#pragma once

#include "PriceSheet.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace cotacao::sheet {

// Splits RFC 4180 CSV (comma separated, fields optionally in double quotes, "" for a quote
// inside one, CRLF or LF line ends) into records. Throws cotacao::Error on an open quote.
QList<QStringList> parseCsv(const QString &text);

// Reads quotation items from UTF-8 CSV whose header row names the columns CODPROFABR,
// DESCDESCPRO, DESFABR, QTD, PRECO, CNA and OBSERVACAO (any order). Numbers use '.' for
// decimals; an empty QTD or PRECO is a missing value. Errors name the line at fault.
QList<PriceRow> readPriceCsv(const QByteArray &utf8);

} // namespace cotacao::sheet
