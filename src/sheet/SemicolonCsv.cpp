/*
 * Builds the bytes of a semicolon-separated file in two steps: the caller prepares each cell with
 * the field functions, then semicolonCsv only joins them, so an unquoted ';' in a field would
 * split it.
 */
#include "SemicolonCsv.h"

#include "SheetDump.h"

namespace cotacao::sheet {

QString csvField(const QString &field)
{
    const bool needsQuotes = field.contains(u';') || field.contains(u'"') || field.contains(u'\n') || field.contains(u'\r')
                          || field != field.trimmed();
    if (!needsQuotes)
        return field;
    // Doubling comes first, or the enclosing quotes would be doubled too: a"b gives "a""b".
    QString doubled = field;
    doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QStringLiteral("\"") + doubled + QStringLiteral("\"");
}

QString commaDecimal(double number)
{
    return shortestNumberText(number).replace(u'.', u',');
}

QByteArray semicolonCsv(const QList<QStringList> &records)
{
    QString text;
    for (const QStringList &record : records)
        text += record.join(u';') + QStringLiteral("\r\n");
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString withoutFormula(const QString &cell)
{
    if (!cell.isEmpty() && QStringView(u"=+-@").contains(cell.front()))
        return QLatin1Char('\'') + cell;
    return cell;
}

} // namespace cotacao::sheet
