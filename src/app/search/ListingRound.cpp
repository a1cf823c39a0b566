#include "ListingRound.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace cotacao::app::search {

namespace detail {

// Where a round's threads leave their answers. The context's thread abandons it under the lock,
// so no thread posts to a context that is going away.
struct Mailbox : std::enable_shared_from_this<Mailbox>
{
    std::mutex mutex;
    QObject *context = nullptr; // null once abandoned; written only on the context's thread
    ListingRound::AnswerHandler onAnswer;

    void deliver(int client, ClientAnswer answer)
    {
        auto posted = std::make_shared<ClientAnswer>(std::move(answer));
        const std::lock_guard lock(mutex);
        if (!context)
            return; // the session closes here, on the thread that opened it
        if (posted->session)
            posted->session->moveToThread(context->thread());
        QMetaObject::invokeMethod(
            context,
            [self = shared_from_this(), client, posted] {
            if (self->context)
                self->onAnswer(client, *posted);
            },
            Qt::QueuedConnection);
    }

    void abandon()
    {
        const std::lock_guard lock(mutex);
        context = nullptr;
        onAnswer = nullptr;
    }
};

} // namespace detail

namespace {

// A directory of a hundred clients lists at once; beyond that the rest wait for a thread.
constexpr int kClientsAtOnce = 128;

// The program's threads for listing; the application waits for them as it ends, each bounded by
// its connection's deadlines.
QThreadPool &listingThreads()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(kClientsAtOnce);
    }
    return *pool;
}

} // namespace

ListingRound::ListingRound(QObject *context, AnswerHandler onAnswer)
    : m_mailbox(std::make_shared<detail::Mailbox>())
{
    m_mailbox->context = context;
    m_mailbox->onAnswer = std::move(onAnswer);
}

ListingRound::~ListingRound()
{
    m_mailbox->abandon();
}

void ListingRound::start(const QList<ClientServer> &clients)
{
    for (int client = 0; client < clients.size(); ++client)
        start(client, clients.at(client));
}

void ListingRound::start(int client, const ClientServer &server)
{
    listingThreads().start([mailbox = m_mailbox, client, server] { mailbox->deliver(client, listarCliente(server)); });
}

} // namespace cotacao::app::search
