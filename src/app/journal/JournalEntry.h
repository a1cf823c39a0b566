#pragma once

#include "data/Provider.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace cotacao::app::journal {

// Whose server a change goes to, as the journal names it.
struct JournalClient
{
    QString endereco; // host:port ([v6]:port)
    QString cnpj;     // 14 digits; the password is never kept
};

// What one request carried of one quotation, as the journal keeps it: one row, its changes one
// stored value (see ChangeEntries.h), expanded into entries only when read.
struct JournalPart
{
    JournalClient client;
    int codCotacao = 0;
    bool offers = false; // the offers' changes, or the items'
    QByteArray changes;  // encodeChanges()
    QByteArray tag;      // the request's apply tag; empty when none went out
    QDateTime postedAt;  // UTC
};

// One change the program applied to a client's server, read from the journal: whose server,
// which row, what was sent under which tags, and what the server answered.
struct JournalEntry
{
    enum class State { Waiting, Confirmed, Refused };

    qint64 id = 0;  // the part it was sent in
    int change = 0; // its place in that part
    QString endereco;
    QString cnpj;
    int codCotacao = 0;
    int codPro = 0;
    std::optional<int> codOferta; // set for an offer, unset for an item
    data::Change::Kind kind = data::Change::Kind::Modify;
    QVariantMap values;  // as sent (a deletion: none)
    QByteArrayList tags; // every apply tag it went under, oldest first
    QDateTime postedAt;  // UTC
    State state = State::Waiting;
    QDateTime settledAt; // when the server's reply came (confirmed or refused)
    QString message;     // the server's text for a refusal
};

} // namespace cotacao::app::journal
