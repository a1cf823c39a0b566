// --backup-to on a live SQLite database: the copy is whole and holds every change acknowledged
// before the backup began, while sessions go on writing; and the cases it refuses.

#include "ServerTestSupport.h"
#include "SqliteProbe.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>

using namespace servertest;

namespace {

// Also sets the session bounds passed to the server and the least number of acknowledged rows the
// copy test accepts.
constexpr int kSessions = 20;
constexpr int kMostPerSession = 2000; // a bound; the backup normally ends long before

} // namespace

class BackupTest final : public QObject
{
    Q_OBJECT

private slots:
    void copyWhileTwentySessionsPostChanges();
    void refusals_data();
    void refusals();
};

void BackupTest::copyWhileTwentySessionsPostChanges()
{
    ServerFixture server;
    // All the sessions are one supplier's, connecting at once from one address.
    const QStringList bounds{QStringLiteral("--max-sessions-per-supplier"), QString::number(2 * kSessions),
                             QStringLiteral("--max-pending-per-address"), QString::number(2 * kSessions)};
    SERVERTEST_START(server, (ServerFixture::Options{.arguments = bounds}));
    std::atomic<bool> stop{false};
    // Held by pointer, so the address each thread captures stays valid while the vector grows.
    // Both the posters and stop are declared before the threads that use them.
    std::vector<std::unique_ptr<InsertingSession>> posters;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 1; i <= kSessions; ++i) {
        posters.push_back(std::make_unique<InsertingSession>(server, i, kMostPerSession));
        threads.emplace_back(QThread::create([p = posters.back().get(), &stop] { p->run(stop); }));
        threads.back()->start();
    }
    // Every session is writing before the copy starts.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(posters.begin(), posters.end(), [](const auto &p) { return !p->acknowledged().isEmpty(); }), 60000);

    // Taken after every session has written and before the backup starts. Rows acknowledged later
    // may or may not be in the copy, so the test does not ask for them.
    QList<QList<int>> before;
    for (const auto &poster : posters)
        before.append(poster->acknowledged());
    const QString copy = server.database() + QStringLiteral(".copia");
    const ServerRun backup = runServer(
        {QStringLiteral("--database"), server.database(), QStringLiteral("--backup-to"), copy}, 120000);
    // The sessions are stopped and waited for before the exit code is checked, so a failed backup
    // does not end the test while they still run.
    stop = true;
    for (auto &thread : threads)
        QVERIFY(thread->wait(120000));
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    // The backup must not have cost a session its writes either.
    for (const auto &poster : posters)
        QVERIFY2(poster->error().isEmpty(), qPrintable(poster->error()));

    // Checked again with the sqlite3 library directly, not through the server's code.
    QCOMPARE(cotacao::testsupport::sqliteRows(copy, QStringLiteral("PRAGMA integrity_check")),
             QList<QVariantList>{{QStringLiteral("ok")}});
    QSet<int> copied;
    for (const QVariantList &row : cotacao::testsupport::sqliteRows(
             copy, QStringLiteral("SELECT CodPro FROM CotacaoFornecedorProd WHERE CodCotacao = 9001")))
        copied.insert(row.first().toInt());
    int acknowledgedBefore = 0;
    for (const QList<int> &codes : std::as_const(before)) {
        acknowledgedBefore += int(codes.size());
        for (int codPro : codes)
            QVERIFY2(copied.contains(codPro), qPrintable(QString::number(codPro)));
    }
    // Each session had at least one row acknowledged, so 20 sessions give 20 or more. This keeps
    // the loop above from passing on empty lists.
    QVERIFY(acknowledgedBefore >= kSessions);
}

void BackupTest::refusals_data()
{
    // An empty database stands for the one of a server the test starts itself; the message is a
    // part of the expected error text.
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("copyExists");
    QTest::addColumn<QString>("message");
    QTest::newRow("postgresql") << QStringLiteral("postgresql://localhost/cotacao") << false << QStringLiteral("pg_dump");
    QTest::newRow("copy exists") << QString() << true << QStringLiteral("já existe");
    QTest::newRow("no database") << QStringLiteral("nao-existe.db") << false << QStringLiteral("não existe");
}

void BackupTest::refusals()
{
    QFETCH(QString, database);
    QFETCH(bool, copyExists);
    QFETCH(QString, message);
    // Started only for the row without a database; the other two are refused with no server
    // running.
    ServerFixture server;
    if (database.isEmpty()) {
        SERVERTEST_START(server, ServerFixture::Options{});
        database = server.database();
    }
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copia.db"));
    // The block closes the file, and so writes its content out, before the backup command looks at
    // it.
    if (copyExists) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("guardado");
    }
    const ServerRun run = runServer({QStringLiteral("--database"), database, QStringLiteral("--backup-to"), copy});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Exit code and message are not enough here: the existing file must also keep its content byte
    // for byte.
    if (copyExists) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("guardado"));
    }
}

QTEST_GUILESS_MAIN(BackupTest)
#include "test_backup.moc"
