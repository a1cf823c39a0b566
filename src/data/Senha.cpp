/*
 * Works on a copy, so the caller's text stays unchanged and the length is kept.
 */
#include "Senha.h"

namespace cotacao {

QString CodificarSenha(const QString &senha)
{
    QString out = senha;
    for (QChar &c : out)
        c = QChar(char16_t(c.unicode() ^ kSenhaXorKey));
    return out;
}

} // namespace cotacao
