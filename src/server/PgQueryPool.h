#pragma once

#include "PgConnection.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace cotacao::server {

// The connections dspConsultas texts run on, logged in as the query role and shared by every
// session: a query takes one for its run and gives it back, so the number of database
// connections does not grow with the sessions.
class PgQueryPool final
{
public:
    PgQueryPool(QString url, QString searchPath, int size);
    ~PgQueryPool();

    class Lease final
    {
    public:
        Lease(PgQueryPool &pool, std::unique_ptr<PgConnection> connection);
        ~Lease();
        Lease(Lease &&) = delete;
        PgConnection &connection() { return *m_connection; }

    private:
        PgQueryPool &m_pool;
        std::unique_ptr<PgConnection> m_connection;
    };

    // A connection within waitMs; throws Refusal when every one stays busy, SqlError when a new
    // one cannot be opened.
    std::unique_ptr<Lease> acquire(int waitMs);
    // Opens one connection, for the checks at start; throws SqlError.
    std::unique_ptr<PgConnection> open() const;

private:
    void giveBack(std::unique_ptr<PgConnection> connection);

    QString m_url;
    QString m_searchPath;
    int m_size;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    int m_leased = 0;
};

} // namespace cotacao::server
