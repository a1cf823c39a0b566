/*
 * Puts the given reason in parentheses inside one fixed warning and shows it over the parent
 * window; the caller gets no answer back to act on.
 */
#include "JournalMessages.h"

#include "app/ui/MessageService.h"

namespace cotacao::app {

void avisarDiarioIndisponivel(QWidget *parent, const QString &motivo)
{
    messages().warning(parent, QStringLiteral("Não foi possível usar o diário de envios deste computador (%1). As "
                                              "respostas continuam sendo enviadas ao servidor, mas não ficam "
                                              "guardadas aqui.")
                                   .arg(motivo));
}

} // namespace cotacao::app
