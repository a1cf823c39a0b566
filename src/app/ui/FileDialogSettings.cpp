/*
 * Splits the filter at each '|' and joins the resulting pairs in Qt's notation.
 */
#include "FileDialogSettings.h"

#include <QStringList>

namespace cotacao::app {

QString qtFileFilter(const QString &pairs)
{
    const QStringList parts = pairs.split(u'|');
    QStringList filters;
    // The bound leaves a last unpaired part out. "Planilhas|*.xls;*.xlsx" gives "Planilhas (*.xls
    // *.xlsx)", since Qt separates patterns with blanks.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(u';', u' ');
        filters.append(QStringLiteral("%1 (%2)").arg(parts.at(i), patterns.simplified()));
    }
    // An empty input also splits into one part, but that part is empty and adds no filter.
    if (parts.size() % 2 == 1 && !parts.constLast().isEmpty())
        filters.append(parts.constLast()); // a lone pattern with no description
    return filters.join(QStringLiteral(";;"));
}

} // namespace cotacao::app
