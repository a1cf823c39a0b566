#pragma once

#include <QString>
#include <QStringList>

#include <list>
#include <mutex>

namespace cotacao::server {

// The connections that have not logged in yet, oldest first, bounded in all and per source
// address. Admitting one past a bound shuts the oldest down (its thread then sees the socket
// end), so that peers that never log in cannot keep the suppliers out. Past the bound in all,
// the address holding the most gives way, so that one churning many connections makes room
// out of its own; within an address, the oldest still in its TLS handshake goes first: a
// program's connection is past it within a round trip, while one that sends nothing or
// trickles bytes never is.
class PendingConnections final
{
public:
    PendingConnections(int maxAll, int maxPerAddress);

    // Counts the connection; returns the peers shut down to make room for it.
    QStringList admit(int number, int fd, const QString &address, const QString &peer);
    // The connection finished its TLS handshake: shut down only when none still in one is left.
    void handshaken(int number);
    // The connection logged in or ended: no longer counted, never shut down from here.
    // Called before its socket is closed.
    void release(int number);

private:
    struct Entry
    {
        int number;
        int fd;
        QString address;
        QString peer;
        bool handshaken = false;
    };

    template<typename Pred>
    std::list<Entry>::iterator oldest(Pred matches);
    QString busiestAddress() const;
    QString evict(std::list<Entry>::iterator entry);

    int m_maxAll;
    int m_maxPerAddress;
    std::mutex m_mutex;
    std::list<Entry> m_entries;
};

} // namespace cotacao::server
