#include "server/WorkerPool.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using cotacao::server::WorkerPool;

namespace {

// Jobs that each wait until a number of them have started, or until a generous deadline: a job
// left queued behind a waiting one shows as a meeting that never filled.
class Meeting final
{
public:
    explicit Meeting(int expected)
        : m_expected(expected)
    {
    }

    void arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_arrived >= m_expected; });
    }

    int arrived() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

    bool filled(std::chrono::seconds within)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [this] { return m_arrived >= m_expected; });
    }

private:
    const int m_expected;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
};

} // namespace

class WorkerPoolTest final : public QObject
{
    Q_OBJECT

private slots:
    void jobsPostedTogetherEachGetAThread_data();
    void jobsPostedTogetherEachGetAThread();
    void threadsStayWithinTheBound();
};

void WorkerPoolTest::jobsPostedTogetherEachGetAThread_data()
{
    QTest::addColumn<int>("idleThreads"); // started and free before the burst
    QTest::addColumn<int>("burst");
    QTest::newRow("no thread yet") << 0 << 12;
    QTest::newRow("one free thread") << 1 << 12;
    QTest::newRow("a few free threads") << 4 << 16;
}

// A job that blocks (an apply waiting for its commit) must not hold back the jobs posted with
// it while the pool may still start threads: a free thread already woken for one job counts for
// that job only.
void WorkerPoolTest::jobsPostedTogetherEachGetAThread()
{
    QFETCH(int, idleThreads);
    QFETCH(int, burst);
    WorkerPool pool(64);
    Meeting warmUp(idleThreads);
    for (int i = 0; i < idleThreads; ++i)
        pool.post([&] { warmUp.arriveAndWait(); });
    QVERIFY(warmUp.filled(std::chrono::seconds(20)));
    std::atomic<int> done{0};
    Meeting meeting(burst);
    for (int i = 0; i < burst; ++i)
        pool.post([&] {
            meeting.arriveAndWait();
            ++done;
        });
    QVERIFY2(meeting.filled(std::chrono::seconds(20)),
             qPrintable(QStringLiteral("%1 of %2 jobs started").arg(meeting.arrived()).arg(burst)));
    pool.finish();
    QCOMPARE(done.load(), burst);
    QVERIFY(pool.threads() <= idleThreads + burst);
}

// Past the bound the jobs wait their turn on the threads there are, and all of them run.
void WorkerPoolTest::threadsStayWithinTheBound()
{
    WorkerPool pool(3);
    std::atomic<int> done{0};
    for (int i = 0; i < 40; ++i)
        pool.post([&] { ++done; });
    pool.finish();
    QCOMPARE(done.load(), 40);
    QVERIFY(pool.threads() <= 3);
}

QTEST_GUILESS_MAIN(WorkerPoolTest)
#include "test_worker_pool.moc"
