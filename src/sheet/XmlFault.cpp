/*
 * Words the refusals of a spreadsheet part: the string functions give the detail, which
 * throwXmlFault joins to the part's name and throws as an Error.
 */
#include "XmlFault.h"

#include "data/Error.h"

namespace cotacao::sheet {

void throwXmlFault(const QString &part, const QString &detail)
{
    // Both places are filled in one pass, so a "%1" in either value stays.
    throw Error(QStringLiteral("A planilha está danificada ou não é válida: %1 na parte \"%2\".").arg(detail, part));
}

QString xmlEndsEarly()
{
    return QStringLiteral("o XML termina antes do fim");
}

QString xmlDocumentTypeRefused()
{
    return QStringLiteral("declaração de tipo de documento ou entidade, que uma planilha não usa");
}

QString xmlTooDeep()
{
    return QStringLiteral("elementos aninhados fundo demais");
}

QString xmlInvalid(const QString &reason, qint64 line)
{
    return QStringLiteral("XML inválido (%1, linha %2)").arg(reason).arg(line);
}

} // namespace cotacao::sheet
