#pragma once

#include "data/Provider.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace cotacao::app::journal {

// One change the program applied to a client's server, as this computer keeps it: whose server,
// which row, what was sent under which tags, and what the server answered.
struct JournalEntry
{
    enum class State { Waiting, Confirmed, Refused };

    qint64 id = 0;
    QString endereco; // the server's address, host:port
    QString cnpj;     // the supplier's 14 digits; the password is never kept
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
