#pragma once

#include "JournalEntry.h"

namespace cotacao::app::journal {

// True for the providers whose changes the journal keeps: the items and the offers.
bool isJournaled(const QString &providerName);
bool isOffers(const QString &providerName);

// The changes from..from+count as the journal stores them: one CBOR value, written without a
// map per change (a first opening stores thousands in one row).
QByteArray encodeChanges(const data::ChangeTable &changes, qsizetype from, qsizetype count);
QByteArray encodeChanges(const QList<data::Change> &changes, qsizetype from, qsizetype count);
// The changes back, in order; an unreadable value gives none.
QList<data::Change> decodeChanges(const QByteArray &stored);

// The changes from..from+count split where their quotation (the key's CodCotacao) changes:
// one run in practice, since a dataset applies the rows of one quotation.
struct QuotationRun
{
    qsizetype from = 0;
    qsizetype count = 0;
    int codCotacao = 0;
};
QList<QuotationRun> quotationRuns(const data::ChangeTable &changes, qsizetype from, qsizetype count);
QList<QuotationRun> quotationRuns(const QList<data::Change> &changes, qsizetype from, qsizetype count);

// One entry per stored change, its row and values filled in; the rest is the caller's.
QList<JournalEntry> entriesOf(const QByteArray &stored, bool offers);

} // namespace cotacao::app::journal
