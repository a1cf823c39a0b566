#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace cotacao::sheet {

// One record of a CSV text and the line it starts on (1-based).
struct CsvRecord
{
    QStringList fields;
    int line;
};

// Splits RFC 4180 CSV (fields between `separator`s, optionally in double quotes, "" for a quote
// inside one, CRLF or LF line ends) into records; an empty line is no record. Stops after
// `maxRecords` records when that is not negative. Throws cotacao::Error on an open quote.
QList<CsvRecord> splitCsv(const QString &text, QChar separator, qsizetype maxRecords = -1);

} // namespace cotacao::sheet
