#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cotacao::sheet {

// The program's CSV form, as Excel in Brazilian Portuguese reads it: semicolon separated, ","
// decimals, UTF-8 with a byte order mark, CRLF line ends, fields quoted (RFC 4180) where they
// need it.

// One field, quoted when it holds a separator, a quote, a line end or outer blanks.
QString csvField(const QString &field);
// A number with "," decimals and no more digits than it needs.
QString commaDecimal(double number);
// The records, each already made of csvField()s, as the file's bytes.
QByteArray semicolonCsv(const QList<QStringList> &records);
// A text cell that a spreadsheet would take as a formula ("=", "+", "-" or "@" first) gets a
// leading apostrophe, so that what a server wrote is shown, never run.
QString withoutFormula(const QString &cell);

} // namespace cotacao::sheet
