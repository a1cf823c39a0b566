// A server whose certificate a trusted authority signed for its address is taken without a
// question; a pin still wins over the authority. The authority is the test's own, put in the
// trust store through SSL_CERT_FILE before the program's first connection.

#include "ServerFixture.h"
#include "TemporaryKnownServers.h"

#include "protocol/ErrorCodes.h"
#include "remote/KnownServers.h"
#include "remote/SocketConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;

namespace {

// Runs the openssl command inside the folder, which lets the callers use bare file names. False
// when the tool cannot be started, takes more than 20 seconds, crashes or ends with a code other
// than 0.
bool openssl(const QString &folder, const QStringList &arguments)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(QStringLiteral("openssl"), arguments);
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

class TrustedAuthorityTest final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the tests, and each step needs the files of the one before: authority,
    // server key and request, signed certificate, trust store, server. A failed check leaves the
    // function, and Qt Test then skips the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString p256 = QStringLiteral("ec_paramgen_curve:P-256");
        // With -x509 the result is a self-signed certificate, which serves as the authority.
        // -nodes leaves the key without a passphrase, so that no prompt holds up the run.
        QVERIFY(
            openssl(m_dir.path(),
                    {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                     QStringLiteral("-pkeyopt"), p256, QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                     QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=Autoridade de teste"), QStringLiteral("-days"), QStringLiteral("30")}));
        // Without -x509 this makes only a key and a signing request; the authority signs it
        // further down.
        QVERIFY(
            openssl(m_dir.path(), {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                   QStringLiteral("-pkeyopt"), p256, QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                   QStringLiteral("servidor.key"), QStringLiteral("-out"), QStringLiteral("servidor.csr"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}));
        QFile extensions(m_dir.filePath(QStringLiteral("ext.cnf")));
        QVERIFY(extensions.open(QIODevice::WriteOnly));
        // The address has to be in the certificate itself. It comes from a file given at signing,
        // since openssl x509 does not by default copy extensions from the request.
        extensions.write("subjectAltName = IP:127.0.0.1\n");
        // Closed before openssl runs, so that the buffered line is really in the file.
        extensions.close();
        QVERIFY(
            openssl(m_dir.path(), {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                   QStringLiteral("servidor.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                                   QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                                   QStringLiteral("-out"), QStringLiteral("servidor.pem"), QStringLiteral("-days"),
                                   QStringLiteral("30"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")}));
        // Read once, at the program's first connection.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("ca.pem"))));
        // Done once for the class and not before each test, so a test that pins something has to
        // take the pin back itself.
        QFile::remove(testsupport::useTemporaryKnownServers());

        ServerFixture::Options options;
        // With the key pinned, the first test would pass without the authority having any part in
        // it.
        options.pinned = false;
        options.arguments = {QStringLiteral("--tls-cert"), m_dir.filePath(QStringLiteral("servidor.pem")),
                             QStringLiteral("--tls-key"), m_dir.filePath(QStringLiteral("servidor.key"))};
        QVERIFY2(m_server.start(options), qPrintable(m_server.error()));
    }

    void acceptedWithoutAQuestion()
    {
        remote::SocketConnection connection;
        connection.setEndereco(m_server.endereco());
        connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
        connection.open();
        QCOMPARE(connection.codFor(), ServerFixture::demoCodFor());
        // Trust through the authority is not turned into a pin, so the file stays without an entry
        // for this address.
        QVERIFY(!remote::KnownServers().fingerprintFor(m_server.endereco()).has_value()); // nothing pinned
    }

    void pinWinsOverTheAuthority()
    {
        // Far shorter than a SHA-256 fingerprint, so it cannot match the server's key by chance.
        remote::KnownServers().pin(m_server.endereco(), QStringLiteral("00:11:22"));
        remote::SocketConnection connection;
        connection.setEndereco(m_server.endereco());
        connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
        try {
            connection.open();
            QFAIL("a key other than the pinned one was accepted");
        } catch (const protocol::RemoteError &error) {
            QCOMPARE(error.code(), QStringLiteral("identity-changed"));
            // The message has to show the key that was really received, even though the authority
            // vouches for it.
            QVERIFY2(error.message().contains(QStringLiteral("Recebida: SHA-256 ") + m_server.fingerprint()),
                     qPrintable(error.message()));
        }
        // The server and the file are shared by the tests, so a pin left here would make a later
        // connection to this address fail.
        remote::KnownServers().forget(m_server.endereco());
    }

private:
    // Declared before m_server and so destroyed after it: the certificate and key files stay in
    // place as long as the server object exists.
    QTemporaryDir m_dir;
    ServerFixture m_server;
};

QTEST_GUILESS_MAIN(TrustedAuthorityTest)
#include "test_trusted_authority.moc"
