// The server's TLS identity: the key and self-signed certificate it makes at its first start and
// keeps, the fingerprint it prints, --fingerprint and --renew-cert, a certificate of its own
// given with --tls-cert and --tls-key, and what stops a start.

#include "ServerTestSupport.h"
#include "TlsTestPeer.h"

#include "tls/Fingerprint.h"
#include "tls/KeyMaking.h"

#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace servertest;
using cotacao::testsupport::TestIdentity;

namespace {

// The fingerprint of the key the server at port presents in its handshake.
QString presentedFingerprint(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return QStringLiteral("<no connection>");
    }
    cotacao::testsupport::TlsTestPeer client(fd);
    return client.handshake(10000) ? client.stream().peerFingerprint() : QStringLiteral("<no handshake>");
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

} // namespace

class ServerIdentityTest final : public QObject
{
    Q_OBJECT

private slots:
    void firstStartMakesTheIdentityAndKeepsIt();
    void fingerprintBeforeTheFirstStartMakesNothing();
    void givenCertificateIsServed();
    void startStopsOnAnIdentityItCannotUse_data();
    void startStopsOnAnIdentityItCannotUse();
};

void ServerIdentityTest::firstStartMakesTheIdentityAndKeepsIt()
{
    QTemporaryDir folder;
    ServerFixture server;
    ServerFixture::Options options;
    options.directory = folder.path();
    options.tlsBesideDatabase = true;
    SERVERTEST_START(server, options);
    const QString key = folder.filePath(QStringLiteral("tls/chave.pem"));
    const QString certificate = folder.filePath(QStringLiteral("tls/certificado.pem"));
    QCOMPARE(modeOf(key), mode_t(0600));
    QCOMPARE(modeOf(folder.filePath(QStringLiteral("tls"))), mode_t(0700));
    const QString fingerprint = cotacao::tls::fingerprintOfCertificateFile(certificate);
    QCOMPARE(server.fingerprint(), fingerprint);
    QCOMPARE(presentedFingerprint(server.port()), fingerprint);
    QVERIFY(server.stop());

    const QStringList database{QStringLiteral("--database"), server.database()};
    ServerRun run = runServer(database + QStringList{QStringLiteral("--fingerprint")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed(), QStringLiteral("SHA-256 ") + fingerprint);

    const QByteArray before = contents(certificate);
    run = runServer(database + QStringList{QStringLiteral("--renew-cert")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.contains(fingerprint));
    QVERIFY(contents(certificate) != before);
    QCOMPARE(cotacao::tls::fingerprintOfCertificateFile(certificate), fingerprint);

    QVERIFY2(server.restart(), qPrintable(server.error()));
    QCOMPARE(server.fingerprint(), fingerprint);
    QCOMPARE(presentedFingerprint(server.port()), fingerprint);
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
}

void ServerIdentityTest::fingerprintBeforeTheFirstStartMakesNothing()
{
    QTemporaryDir folder;
    const ServerRun run = runServer(
        {QStringLiteral("--database"), folder.filePath(QStringLiteral("novo.db")), QStringLiteral("--fingerprint")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("ainda não tem chave")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("tls"))));
}

void ServerIdentityTest::givenCertificateIsServed()
{
    const TestIdentity identity;
    QTemporaryDir folder;
    ServerFixture server;
    ServerFixture::Options options;
    options.directory = folder.path();
    options.arguments = {QStringLiteral("--tls-cert"), identity.certificate, QStringLiteral("--tls-key"), identity.key};
    SERVERTEST_START(server, options);
    QCOMPARE(server.fingerprint(), identity.fingerprint);
    QCOMPARE(presentedFingerprint(server.port()), identity.fingerprint);
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("tls"))));
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
}

void ServerIdentityTest::startStopsOnAnIdentityItCannotUse_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate missing") << QStringLiteral("missing")
                                         << QStringLiteral("Não foi possível ler o certificado");
    QTest::newRow("key unreadable") << QStringLiteral("garbled key") << QStringLiteral("não contém uma chave privada");
    QTest::newRow("key of another certificate") << QStringLiteral("other key") << QStringLiteral("não corresponde");
    QTest::newRow("certificate expired") << QStringLiteral("expired") << QStringLiteral("venceu em");
    QTest::newRow("certificate not yet valid") << QStringLiteral("future") << QStringLiteral("só vale a partir de");
    QTest::newRow("certificate without key") << QStringLiteral("no key") << QStringLiteral("vão juntos");
    QTest::newRow("PostgreSQL without a folder") << QStringLiteral("postgres") << QStringLiteral("--tls-dir");
}

void ServerIdentityTest::startStopsOnAnIdentityItCannotUse()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    const TestIdentity identity;
    const TestIdentity other;
    QTemporaryDir folder;
    QString certificate = identity.certificate;
    QString key = identity.key;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (fault == QLatin1String("missing")) {
        certificate = folder.filePath(QStringLiteral("nada.pem"));
    } else if (fault == QLatin1String("garbled key")) {
        QFile file(key);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("-----BEGIN PRIVATE KEY-----\nnada\n-----END PRIVATE KEY-----\n");
    } else if (fault == QLatin1String("other key")) {
        key = other.key;
    } else if (fault == QLatin1String("expired")) {
        cotacao::tls::writeSelfSignedCertificate(key, certificate, QStringLiteral("127.0.0.1"),
                                                 {now.addYears(-2), now.addDays(-1)});
    } else if (fault == QLatin1String("future")) {
        cotacao::tls::writeSelfSignedCertificate(key, certificate, QStringLiteral("127.0.0.1"),
                                                 {now.addDays(1), now.addYears(2)});
    }
    QStringList arguments{QStringLiteral("--database"),
                          fault == QLatin1String("postgres") ? QStringLiteral("postgresql://localhost/cotacao")
                                                             : folder.filePath(QStringLiteral("cotacao.db")),
                          QStringLiteral("--init-demo"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (fault == QLatin1String("no key"))
        arguments << QStringLiteral("--tls-cert") << certificate;
    else if (fault != QLatin1String("postgres"))
        arguments << QStringLiteral("--tls-cert") << certificate << QStringLiteral("--tls-key") << key;
    const ServerRun run = runServer(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("listening on")), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(ServerIdentityTest)
#include "test_server_identity.moc"
