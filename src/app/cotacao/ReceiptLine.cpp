/*
 * Gathers the figures of the open quotation and turns them into the status line, in two separate
 * steps: figurasRecibo() reads the datasets and the journal, textoRecibo() only formats what it is
 * given. A closed quotation gives default figures and so two empty texts.
 */
#include "ReceiptLine.h"

#include "app/journal/JournalingProvider.h"
#include "data/ClientDataSet.h"

#include <QLocale>

namespace cotacao::app {

ReceiptText textoRecibo(const ReceiptFigures &figures)
{
    if (!figures.open)
        return {};
    QString plain = QStringLiteral("Respondidos %1 de %2 itens").arg(figures.answered).arg(figures.items);
    if (figures.lastConfirmation.isValid()) {
        // The C locale keeps the time format the same whatever the user's locale; only the time
        // zone is the local one.
        plain += QStringLiteral(" · última confirmação do servidor às %1")
                     .arg(QLocale::c().toString(figures.lastConfirmation.toLocalTime(), QStringLiteral("HH:mm:ss")));
    }
    // Taken before the waiting part is added, because that part is wrapped in a red span here and
    // stays bare in `plain`.
    QString rich = plain.toHtmlEscaped();
    if (figures.waiting > 0) {
        const QString waiting = figures.waiting == 1
                                  ? QStringLiteral(" · 1 alteração aguardando o servidor")
                                  : QStringLiteral(" · %1 alterações aguardando o servidor").arg(figures.waiting);
        plain += waiting;
        rich += QStringLiteral("<span style=\"color:#d00000\">%1</span>").arg(waiting.toHtmlEscaped());
    }
    return {plain, rich};
}

ReceiptFigures figurasRecibo(const data::ClientDataSet &items, const data::ClientDataSet &offers,
                             journal::JournalingProvider &journaling)
{
    ReceiptFigures figures;
    figures.open = items.isActive();
    if (!figures.open)
        return figures;
    const int price = items.fieldIndex(QStringLiteral("PRECO"));
    figures.items = items.viewRowCount();
    for (int row = 0; row < figures.items; ++row) {
        // A null price converts to 0 and so counts as unanswered.
        if (items.valueAt(row, price).toDouble() > 0)
            ++figures.answered;
    }
    figures.lastConfirmation = journaling.lastConfirmation();
    const int codCotacao = items.param(QStringLiteral("CodCotacao")).toInt();
    const journal::JournalClient client = journaling.client();
    bool fromJournal = false;
    if (codCotacao != 0 && journaling.journal()) {
        fromJournal = journaling.write(
            [&](journal::Journal &journal) { figures.waiting = journal.waitingOf(client, codCotacao).size(); });
    }
    // Reached without a quotation code, without a journal, or when write() reports failure. Two
    // item changes and one offer change then give 3.
    if (!fromJournal)
        figures.waiting = items.changeCount() + offers.changeCount();
    return figures;
}

} // namespace cotacao::app
