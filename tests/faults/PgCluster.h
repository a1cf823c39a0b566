#pragma once

#include <QString>
#include <QTemporaryDir>

namespace cotacao::faults {

// A PostgreSQL server of the test's own (scripts/pg-test-server), so that restarting it does not
// disturb the other tests. The destructor stops it and removes its data.
class PgCluster final
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // False, with error(), when the server could not be started (no PostgreSQL binaries, ...).
    bool start();
    // A fast restart: every open connection is ended, then the server takes new ones again.
    bool restart();
    bool stop();

    QString url() const { return m_url; } // postgresql://postgres@127.0.0.1:PORT/postgres
    QString error() const { return m_error; }

private:
    bool script(const QString &command, QString *output);

    QTemporaryDir m_dir;
    QString m_url;
    QString m_error;
    bool m_started = false;
};

} // namespace cotacao::faults
