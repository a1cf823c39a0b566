/*
 * Both functions set a Portuguese detail into a full sentence and throw it as an Error, so control
 * does not come back to the caller.
 */
#include "SheetError.h"

namespace cotacao::sheet {

void throwCorrupt(const QString &detail)
{
    throw Error(QStringLiteral("A planilha do Excel está danificada ou não é válida: %1.").arg(detail));
}

void throwUnsupported(const QString &what)
{
    throw Error(QStringLiteral("Formato de planilha não suportado: %1. Salve a planilha como "
                               "\"Pasta de Trabalho do Excel 97-2003 (*.xls)\" e tente de novo.")
                    .arg(what));
}

} // namespace cotacao::sheet
