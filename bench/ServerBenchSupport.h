#pragma once

// What the server benchmarks share: a figure measured over several rounds (its median and its
// spread), percentiles of latencies, a PostgreSQL server of the benchmark's own and pgbench run
// on it, with its per-transaction log when the latencies are wanted.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace cotacao::bench {

// The values one figure took in the rounds of a run.
class Rounds final
{
public:
    void add(double value) { m_values.push_back(value); }
    double median() const;
    double min() const;
    double max() const;
    int count() const { return int(m_values.size()); }

private:
    std::vector<double> m_values;
};

struct RoundsFigure
{
    QString name;
    QString unit;
    Rounds value;
    QString anchor; // empty: the figure stands alone
    Rounds anchorValue;
    std::optional<double> target; // the ratio to the anchor's median
    bool higherIsBetter = false;
};

// One "FIGURE {json}" line: the medians, with each spread (min, max) and the count of rounds.
void printFigure(const RoundsFigure &figure);

// The value below which `fraction` of them lie (0.99: the 99th percentile); 0 for none.
double percentile(std::vector<float> values, double fraction);

// Copies to stderr the lines a stopped server's SQLite writer logged of its work (applies,
// transactions, syncs, CPU per apply, the WAL's size).
void printWriterLines(const QString &serverLog);

// A PostgreSQL server started for the run (scripts/pg-test-server), stopped by the destructor.
class OwnPostgres final
{
public:
    OwnPostgres(); // throws Error when it does not start
    ~OwnPostgres();
    OwnPostgres(const OwnPostgres &) = delete;
    OwnPostgres &operator=(const OwnPostgres &) = delete;

    QString adminUrl() const { return m_adminUrl; }
    // A database of the demo company, and the seed's statements run on it.
    void createDemoDatabase(const QString &name, const QStringList &seed) const;

    struct PgBench
    {
        double tps = 0;
        double latencyAverageUs = 0;
        std::vector<float> latenciesUs; // one per transaction, when logged
        QString output;
    };
    // pgbench -n -M prepared of the script on the database; -l when logLatencies.
    PgBench pgbench(const QString &database, const QByteArray &script, int clients, int threads, int seconds,
                    bool logLatencies) const;

private:
    QTemporaryDir m_dir;
    QString m_state;
    QString m_adminUrl;
    QString m_host;
    int m_port = 0;
};

} // namespace cotacao::bench
