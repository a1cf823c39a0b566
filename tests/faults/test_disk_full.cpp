// The server's SQLite database on a full disk: a small tmpfs holds the database, a filler file
// takes the last free byte. Applies must be refused with a clear message and stay in the
// program's change log, nothing acknowledged may be lost (not even across a crash of the
// server), the database must stay intact, and writes must work again once there is room.

#include "FaultSupport.h"
#include "Mounts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace cotacao;
using namespace cotacao::faults;

namespace {

constexpr qint64 kDiskBytes = 8 * 1024 * 1024;

} // namespace

class TestDiskFull final : public QObject
{
    Q_OBJECT

private slots:
    void appliesWaitInTheChangeLogUntilThereIsRoom();

private:
    void checkStored(ServerFixture &server, const QMap<int, double> &acknowledged);
};

void TestDiskFull::checkStored(ServerFixture &server, const QMap<int, double> &acknowledged)
{
    QCOMPARE(server.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    for (auto it = acknowledged.constBegin(); it != acknowledged.constEnd(); ++it)
        QCOMPARE(storedPrice(server, it.key()).toDouble(), it.value());
}

void TestDiskFull::appliesWaitInTheChangeLogUntilThereIsRoom()
{
    QTemporaryDir base;
    const QString disk = base.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    Mount mount = Mount::tmpfs(disk, kDiskBytes);
    if (!mount.isMounted())
        QSKIP(qPrintable(QStringLiteral("a small file system is needed (run as root): ") + mount.error()));

    QMap<int, double> acknowledged;
    {
        ServerFixture server;
        ServerFixture::Options options;
        options.directory = disk;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        Program program(server.endereco());
        program.openQuotation();

        for (int i = 0; i < 3; ++i) {
            const int codPro = kItemCodes[i];
            program.postPrice(codPro, 10.0 + i);
            QCOMPARE(program.cdsCotacao.applyUpdates(0), 0);
            acknowledged[codPro] = 10.0 + i;
        }

        const QString filler = fillFileSystem(disk);
        QVERIFY2(!filler.isEmpty(), "no filler file");

        // Full: the apply is refused as a whole, with a message that says why, and waits.
        program.postPrice(kItemCodes[3], 77.5);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString message = errorOf([&] { program.cdsCotacao.applyUpdates(0); });
            QVERIFY2(message.contains(QStringLiteral("disco")) && message.contains(QStringLiteral("cheio")),
                     qPrintable(QStringLiteral("message: ") + message));
            QCOMPARE(program.cdsCotacao.changeCount(), 1);
            QVERIFY(server.isRunning());
            QCOMPARE(storedPrice(server, kItemCodes[3]).toDouble(), 0.0);
        }
        // Reading goes on meanwhile, on the same connection.
        program.cdsCotacaoOferta.close();
        program.cdsCotacaoOferta.open();
        checkStored(server, acknowledged);

        QVERIFY(QFile::remove(filler));
        QCOMPARE(program.cdsCotacao.applyUpdates(0), 0);
        QCOMPARE(program.cdsCotacao.changeCount(), 0);
        acknowledged[kItemCodes[3]] = 77.5;
        program.postPrice(kItemCodes[4], 5.25);
        QCOMPARE(program.cdsCotacao.applyUpdates(0), 0);
        acknowledged[kItemCodes[4]] = 5.25;
        checkStored(server, acknowledged);

        // What was acknowledged survives the server's sudden end as well.
        server.kill();
        checkStored(server, acknowledged);
        QVERIFY2(server.restart(), qPrintable(server.error()));
        Program again(server.endereco());
        again.openQuotation();
        for (auto it = acknowledged.constBegin(); it != acknowledged.constEnd(); ++it) {
            QVERIFY(again.cdsCotacao.locate(QStringLiteral("CODPRO"), it.key()));
            QCOMPARE(again.cdsCotacao.value(QStringLiteral("PRECO")).toDouble(), it.value());
        }
    }
    mount.unmount();
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "test_disk_full.moc"
