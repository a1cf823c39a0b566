/*
 * Plain string work without state: the client's password is transformed and then compared, so the
 * listed one is used just as it came.
 */
#include "SupplierCredentials.h"

#include "data/Senha.h"

namespace cotacao::app::search {

QString cnpjDigits(const QString &storedCnpj)
{
    QString digits = storedCnpj;
    digits.remove(QLatin1Char('.'));
    digits.remove(QLatin1Char('/'));
    digits.remove(QLatin1Char('-'));
    return digits;
}

bool senhaConfere(const QString &senhaCliente, const QVariant &senhaListada)
{
    // A null value would become an empty string in the comparison below, so it is refused first.
    if (senhaListada.isNull())
        return false;
    return CodificarSenha(senhaCliente) == senhaListada.toString();
}

} // namespace cotacao::app::search
