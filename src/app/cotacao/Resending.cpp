/*
 * Finds the changes the journal still lists as waiting for the open quotation and offers to send
 * them again. reenviarPendentes() reads the waiting entries, settles those the server is found to
 * hold, asks about the rest, then writes these into the datasets and applies them. The comparison
 * works on `items` and `offers`, so what they contain at the call decides which entries are
 * settled. An entry with a codOferta belongs to an offer row, one without it to an item row, and
 * the two kinds are applied separately, items first.
 */
#include "Resending.h"

#include "WaitingChanges.h"

#include "app/db/AfterPostDetached.h"
#include "app/journal/JournalingProvider.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"

namespace cotacao::app {

namespace {

using journal::Journal;
using journal::JournalEntry;

const QString kCodCotacao = QStringLiteral("CODCOTACAO");
const QString kCodPro = QStringLiteral("CODPRO");
const QString kCodOferta = QStringLiteral("CODOFERTA");

// The side panel shows one item's offers; the journal's changes reach any item's.
class OffersUnfiltered final
{
public:
    explicit OffersUnfiltered(data::ClientDataSet &offers)
        : m_offers(offers)
        , m_filtered(offers.filtered())
    {
        // Lifted only when it was on, and the destructor restores it under the same condition, so
        // an unfiltered dataset stays unfiltered.
        if (m_filtered)
            m_offers.setFiltered(false);
    }
    ~OffersUnfiltered()
    {
        if (m_filtered)
            m_offers.setFiltered(true);
    }
    OffersUnfiltered(const OffersUnfiltered &) = delete;
    OffersUnfiltered &operator=(const OffersUnfiltered &) = delete;

private:
    data::ClientDataSet &m_offers;
    bool m_filtered;
};

// The first row in view gives the code; without rows or without the column, the query parameter
// does. 0 stands for no open quotation, for which waitingOf() returns an empty list.
int codCotacaoAberta(const data::ClientDataSet &items)
{
    if (!items.isActive())
        return 0;
    const int column = items.fieldIndex(kCodCotacao);
    if (column >= 0 && items.viewRowCount() > 0)
        return items.valueAt(0, column).toInt();
    return items.param(QStringLiteral("CodCotacao")).toInt();
}

QList<JournalEntry> waitingOf(journal::JournalingProvider &journaling, int codCotacao)
{
    QList<JournalEntry> waiting;
    if (codCotacao != 0 && journaling.journal()) {
        const journal::JournalClient client = journaling.client();
        journaling.write([&](Journal &journal) { waiting = journal.waitingOf(client, codCotacao); });
    }
    return waiting;
}

// Confirms those the server holds; returns the others, with the lines that describe them.
QList<JournalEntry> notHeld(journal::JournalingProvider &journaling, const QList<JournalEntry> &waiting,
                            const data::ClientDataSet &items, data::ClientDataSet &offers, QString &details)
{
    // Declared before `server`, so the filter is off for the whole comparison, details included,
    // and comes back when the function returns or throws.
    const OffersUnfiltered all(offers);
    const WaitingChanges server(items, offers);
    // One time for all entries settled in this pass.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<JournalEntry> pending;
    for (const JournalEntry &entry : waiting) {
        if (!server.held(entry)) {
            pending.append(entry);
            continue;
        }
        journaling.write([&](Journal &journal) { journal.settleChange(entry.id, entry.change, {}, now); });
    }
    details = server.details(pending);
    return pending;
}

void aplicarNoItem(const JournalEntry &entry, data::ClientDataSet &items)
{
    // A product that is not among the items is skipped without a message.
    if (!items.locate(kCodPro, entry.codPro))
        return;
    if (entry.kind == data::Change::Kind::Delete) {
        items.remove();
        return;
    }
    items.edit();
    for (auto value = entry.values.cbegin(); value != entry.values.cend(); ++value) {
        // Journaled fields the dataset does not have are left out; the others are still written.
        if (items.fieldIndex(value.key()) >= 0)
            items.setValue(value.key(), value.value());
    }
    items.post();
}

bool irParaOferta(data::ClientDataSet &offers, int codPro, int codOferta)
{
    const int product = offers.fieldIndex(kCodPro);
    const int number = offers.fieldIndex(kCodOferta);
    for (int row = 0; row < offers.viewRowCount(); ++row) {
        if (offers.valueAt(row, product).toInt() == codPro && offers.valueAt(row, number).toInt() == codOferta) {
            // valueAt() counts rows from 0 and moveTo() from 1, so a match at row 0 moves to
            // record 1.
            offers.moveTo(row + 1);
            return true;
        }
    }
    return false;
}

void aplicarNaOferta(const JournalEntry &entry, int codCotacao, data::ClientDataSet &offers)
{
    // The caller passes only entries that have a codOferta, which makes the dereference here and
    // below valid.
    const bool exists = irParaOferta(offers, entry.codPro, *entry.codOferta);
    if (entry.kind == data::Change::Kind::Delete) {
        // Deleting an offer that is already gone needs no work.
        if (exists)
            offers.remove();
        return;
    }
    if (exists) {
        offers.edit();
    } else {
        // A changed offer that is no longer there is added again as a new row, so its three key
        // fields have to be set before the journaled values.
        offers.append();
        offers.setValue(kCodCotacao, codCotacao);
        offers.setValue(kCodPro, entry.codPro);
        offers.setValue(kCodOferta, *entry.codOferta);
    }
    for (auto value = entry.values.cbegin(); value != entry.values.cend(); ++value) {
        if (offers.fieldIndex(value.key()) >= 0)
            offers.setValue(value.key(), value.value());
    }
    offers.post();
}

// Each change goes to its row, then the rows are applied as the program applies any change: a
// refusal is shown by the dataset's reconcile.
void aplicar(const QList<JournalEntry> &pending, int codCotacao, data::ClientDataSet &items, data::ClientDataSet &offers)
{
    const int current = items.recNo();
    {
        // Keeps each post from sending the change log by itself; the handler is back before the
        // single apply below.
        const AfterPostDetached detached(items);
        for (const JournalEntry &entry : pending) {
            if (!entry.codOferta)
                aplicarNoItem(entry, items);
        }
        // Removed items can leave fewer rows than before, so the old position is used only while
        // it still exists.
        if (current > 0 && current <= items.recordCount())
            items.moveTo(current);
    }
    // If this throws, the offers are not touched.
    if (items.changeCount() > 0)
        items.applyUpdates(0);
    {
        // The block ends before the offers are applied, so the side panel's filter is already back
        // by then.
        const OffersUnfiltered all(offers);
        for (const JournalEntry &entry : pending) {
            if (entry.codOferta)
                aplicarNaOferta(entry, codCotacao, offers);
        }
    }
    if (offers.changeCount() > 0)
        offers.applyUpdates(0);
}

} // namespace

void reenviarPendentes(QWidget *parent, journal::JournalingProvider &journaling, data::ClientDataSet &items,
                       data::ClientDataSet &offers)
{
    const int codCotacao = codCotacaoAberta(items);
    const QList<JournalEntry> waiting = waitingOf(journaling, codCotacao);
    if (waiting.isEmpty())
        return;
    QString details;
    const QList<JournalEntry> pending = notHeld(journaling, waiting, items, offers, details);
    if (pending.isEmpty())
        return;
    QDateTime latest;
    for (const JournalEntry &entry : pending)
        latest = std::max(latest, entry.postedAt);
    // Any answer but Yes leaves the pending entries waiting in the journal, while those settled by
    // notHeld() stay settled.
    if (messages().showWithDetails(parent, MessageType::Confirmation, perguntaReenvio(pending.size(), latest), details,
                                   MessageButtons::YesNo)
        != MessageAnswer::Yes)
        return;
    aplicar(pending, codCotacao, items, offers);
}

// Asks the journal alone, without comparing its entries with the loaded rows or settling any.
bool haPendentesNoDiario(journal::JournalingProvider &journaling, const data::ClientDataSet &items)
{
    return !waitingOf(journaling, codCotacaoAberta(items)).isEmpty();
}

bool confirmarFechamentoComPendentes(QWidget *parent)
{
    return messages().confirm(parent, QStringLiteral("Há alterações desta cotação que o servidor ainda não confirmou. "
                                                     "Elas ficam guardadas neste computador e serão oferecidas quando "
                                                     "a cotação for aberta de novo. Deseja fechar?"));
}

} // namespace cotacao::app
