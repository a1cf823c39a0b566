#pragma once

#include "ClientListing.h"

#include <QList>

#include <functional>
#include <memory>

class QObject;

namespace cotacao::app::search {

namespace detail {
struct Mailbox;
}

// One round of listing every client at once, each on a connection and a thread of its own.
// Each client's answer reaches `onAnswer` on the thread of `context` as soon as that client is
// done, its session given to that thread; `client` is the client's position in the list
// started. Destroying the round abandons it: the answers still to come are dropped, and their
// sessions close on their own threads. The threads end by the connection's own deadlines.
class ListingRound final
{
public:
    using AnswerHandler = std::function<void(int client, ClientAnswer &answer)>;

    ListingRound(QObject *context, AnswerHandler onAnswer);
    ~ListingRound();
    ListingRound(const ListingRound &) = delete;
    ListingRound &operator=(const ListingRound &) = delete;

    void start(const QList<ClientServer> &clients);
    // Lists one client (its position in the list) again, in this round.
    void start(int client, const ClientServer &server);

private:
    std::shared_ptr<detail::Mailbox> m_mailbox;
};

} // namespace cotacao::app::search
