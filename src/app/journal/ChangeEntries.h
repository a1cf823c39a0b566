#pragma once

#include "JournalEntry.h"

namespace cotacao::app::journal {

// Whose server a change goes to, as the journal names it.
struct JournalClient
{
    QString endereco; // host:port ([v6]:port)
    QString cnpj;     // 14 digits
};

// True for the providers whose changes the journal keeps: the items and the offers.
bool isJournaled(const QString &providerName);

// One waiting entry per change, in order, posted at `postedAt`.
QList<JournalEntry> entriesOf(const QString &providerName, const data::ChangeTable &changes, const JournalClient &client,
                              const QDateTime &postedAt);
QList<JournalEntry> entriesOf(const QString &providerName, const QList<data::Change> &changes, const JournalClient &client,
                              const QDateTime &postedAt);

} // namespace cotacao::app::journal
