/*
 * Tests the TLS layer from key files up to connected streams. Fingerprints and certificate fields
 * are compared with what the openssl command line tool says, so the code is not measured against
 * itself alone. The stream tests run client and server in one thread over a non-blocking socket
 * pair, with shakeHands stepping both in turn. Each test makes its own Identity, whose files go
 * with its temporary folder.
 */
#include "tls/CertificateFile.h"
#include "tls/Context.h"
#include "tls/Fingerprint.h"
#include "tls/KeyMaking.h"
#include "tls/Stream.h"

#include "data/Error.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cotacao::tls;

namespace {

const QString kHost = QStringLiteral("compras.example.com.br");

// A key and its self-signed certificate in a folder of their own.
struct Identity
{
    // Must stay the first member: the two paths below are built from it.
    QTemporaryDir dir;
    QString key = dir.filePath(QStringLiteral("key.pem"));
    QString certificate = dir.filePath(QStringLiteral("cert.pem"));

    explicit Identity(const QString &host = kHost, const ValidPeriod &period = yearsFromNow(25))
    {
        // The key comes first, because the certificate is signed with it.
        writeNewKey(key);
        writeSelfSignedCertificate(key, certificate, host, period);
    }
};

// What the openssl tool makes of the certificate: the SHA-256 of its public key in DER.
QString opensslFingerprint(const QString &certificatePath)
{
    QProcess shell;
    // A shell is needed for the pipeline: take the public key out, turn it into DER, hash it.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("openssl x509 -in '%1' -pubkey -noout | openssl pkey -pubin "
                                                      "-outform DER | sha256sum")
                                           .arg(certificatePath)});
    shell.waitForFinished(10000);
    // sha256sum prints the digest, spaces and a file mark; the first field is the digest alone, in
    // lower case.
    return QString::fromLatin1(shell.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// The tool's readable print of the certificate, searched by the tests for names.
QString opensslText(const QString &certificatePath)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), certificatePath,
                                           QStringLiteral("-noout"), QStringLiteral("-text")});
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput());
}

// Both ends of a connected pair of non-blocking sockets.
struct SocketPair
{
    int fds[2] = {-1, -1};
    // Non-blocking because one thread plays both ends: a blocking read would wait for a peer that
    // never gets its turn.
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

// Steps both handshakes in turn until neither wants more; false when either failed.
bool shakeHands(Stream &client, Stream &server)
{
    bool clientDone = false;
    bool serverDone = false;
    // The limit of 50 rounds turns a handshake that makes no progress into false instead of an
    // endless loop.
    for (int round = 0; round < 50 && !(clientDone && serverDone); ++round) {
        // The client goes first, as it opens a TLS handshake. The pairs hold pointers, so the
        // result reaches the two flags outside the loop.
        for (auto [stream, done] : {std::pair{&client, &clientDone}, std::pair{&server, &serverDone}}) {
            if (*done)
                continue;
            const IoResult result = stream->handshake();
            // Wanting to read or write is no failure here: the other end's next step supplies or
            // takes the bytes.
            if (result.status == IoResult::Status::Failed || result.status == IoResult::Status::Closed)
                return false;
            *done = result.status == IoResult::Status::Done;
        }
    }
    return clientDone && serverDone;
}

} // namespace

class TlsTest final : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintIsTheSha256OfThePublicKey()
    {
        Identity identity;
        const QString fingerprint = fingerprintOfCertificateFile(identity.certificate);
        // A SHA-256 digest has 32 bytes: 31 pairs of hex digits with a colon and a last pair
        // without, 95 characters in all.
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$")).match(fingerprint).hasMatch(),
                 qPrintable(fingerprint));
        const QString expected = opensslFingerprint(identity.certificate);
        QCOMPARE(expected.size(), 64);
        // The pattern puts a colon after each pair except the one at the end of the text: "3fa0"
        // becomes "3F:A0".
        QCOMPARE(fingerprint,
                 expected.toUpper().replace(QRegularExpression(QStringLiteral("(..)(?!$)")), QStringLiteral("\\1:")));
    }

    // A pin on the fingerprint must outlive a renewed certificate but not a changed key.
    void fingerprintFollowsTheKeyNotTheCertificate()
    {
        Identity identity;
        const QString before = fingerprintOfCertificateFile(identity.certificate);
        // Read now, because the next step writes over the same file.
        const QByteArray oldCertificate = [&] {
            QFile file(identity.certificate);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        writeSelfSignedCertificate(identity.key, identity.certificate, kHost);
        QFile renewed(identity.certificate);
        QVERIFY(renewed.open(QIODevice::ReadOnly));
        // Shows that a new certificate was really written; otherwise the equal fingerprints below
        // would prove nothing.
        QVERIFY(renewed.readAll() != oldCertificate);
        QCOMPARE(fingerprintOfCertificateFile(identity.certificate), before);

        // Now the key changes too, and the certificate has to be made again to carry it.
        writeNewKey(identity.key);
        writeSelfSignedCertificate(identity.key, identity.certificate, kHost);
        QVERIFY(fingerprintOfCertificateFile(identity.certificate) != before);
    }

    void madeKeyIsP256ForOwnerOnly()
    {
        Identity identity;
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(identity.key).constData(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        const KeyPtr key = readPrivateKey(identity.key);
        char group[64] = {};
        QVERIFY(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) == 1);
        // This is OpenSSL's name for the P-256 curve.
        QCOMPARE(QByteArray(group), QByteArray("prime256v1"));
        const X509Ptr certificate = readCertificate(identity.certificate);
        QVERIFY(keyMatchesCertificate(key.get(), certificate.get()));
        // No file with this suffix may stay beside the finished key.
        QVERIFY(!QFile::exists(identity.key + QStringLiteral(".novo")));
    }

    void madeCertificateNamesTheHostFor25Years_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("alternativeName");
        // The tool prints an alternative name with its kind in front, so the two rows also check
        // that a host given as an address is entered as an address and not as a DNS name.
        QTest::newRow("name") << kHost << QStringLiteral("DNS:") + kHost;
        QTest::newRow("address") << QStringLiteral("192.0.2.7") << QStringLiteral("IP Address:192.0.2.7");
    }

    void madeCertificateNamesTheHostFor25Years()
    {
        QFETCH(QString, host);
        QFETCH(QString, alternativeName);
        Identity identity(host);
        const QString text = opensslText(identity.certificate);
        QVERIFY2(text.contains(QStringLiteral("Subject: CN = ") + host), qPrintable(text));
        // In a self-signed certificate the issuer is the subject itself.
        QVERIFY2(text.contains(QStringLiteral("Issuer: CN = ") + host), qPrintable(text));
        QVERIFY2(text.contains(alternativeName), qPrintable(text));
        const X509Ptr certificate = readCertificate(identity.certificate);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Two minutes of allowance cover the time between making the certificate and this check.
        QVERIFY(qAbs(notBefore(certificate.get()).secsTo(now)) < 120);
        // Counted in calendar years, so leap days fall in as they do in the calendar.
        QVERIFY(qAbs(notAfter(certificate.get()).secsTo(now.addYears(25))) < 120);
    }

    void validityAtAMoment_data()
    {
        QTest::addColumn<int>("secondsFromStart");
        QTest::addColumn<int>("expected");
        // The certificate is valid for 1000 s from its start.
        QTest::newRow("before its start") << -1 << int(Validity::NotYetValid);
        // Both ends belong to the period: second 0 and second 1000 are valid, -1 and 1001 are not.
        QTest::newRow("at its start") << 0 << int(Validity::Valid);
        QTest::newRow("within") << 500 << int(Validity::Valid);
        QTest::newRow("at its end") << 1000 << int(Validity::Valid);
        QTest::newRow("after its end") << 1001 << int(Validity::Expired);
    }

    void validityAtAMoment()
    {
        QFETCH(int, secondsFromStart);
        QFETCH(int, expected);
        // Three days back, the whole period is already over, so a check that used the current time
        // instead of the given moment would fail the valid rows.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-3);
        // Certificate times hold whole seconds, so the milliseconds are dropped. With a start at
        // 12:00:00.700 the moment "at its end" would fall 0.7 s after the end written in the
        // certificate.
        const QDateTime from(start.date(), QTime(start.time().hour(), start.time().minute(), start.time().second()),
                             Qt::UTC);
        Identity identity(kHost, {from, from.addSecs(1000)});
        const X509Ptr certificate = readCertificate(identity.certificate);
        QCOMPARE(int(validityAt(certificate.get(), from.addSecs(secondsFromStart))), expected);
    }

    void serverContextRefusesWhatItCannotUse_data()
    {
        QTest::addColumn<QString>("fault");
        // A part of the Portuguese error text, enough to tell one refusal from another.
        QTest::addColumn<QString>("message");
        QTest::newRow("key of another certificate") << QStringLiteral("other key") << QStringLiteral("não corresponde");
        QTest::newRow("no certificate file") << QStringLiteral("no certificate") << QStringLiteral("Não foi possível ler");
        QTest::newRow("certificate not PEM")
            << QStringLiteral("garbled certificate") << QStringLiteral("não contém um certificado");
        QTest::newRow("key not PEM") << QStringLiteral("garbled key") << QStringLiteral("não contém uma chave");
    }

    void serverContextRefusesWhatItCannotUse()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Identity identity;
        Identity other;
        QString certificate = identity.certificate;
        QString key = identity.key;
        // Replaces the file by a PEM-like opening line of an unknown kind with no end line: the
        // file can still be read, so the refusal has to come from its content.
        const auto garble = [](const QString &path) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("-----BEGIN NOTHING-----\nAAAA\n");
        };
        // The last branch takes every other fault as the garbled key, so a new row needs a branch
        // of its own.
        if (fault == QLatin1String("other key"))
            key = other.key;
        else if (fault == QLatin1String("no certificate"))
            certificate = identity.dir.filePath(QStringLiteral("missing.pem"));
        else if (fault == QLatin1String("garbled certificate"))
            garble(certificate);
        else
            garble(key);
        try {
            Context::forServer(certificate, key);
            // Reached when forServer returns normally, which means the fault went unnoticed.
            QFAIL("the server context was made");
        } catch (const cotacao::Error &error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    void handshakeCarriesBytesAndTellsTheKey()
    {
        Identity identity;
        SocketPair pair;
        Stream server(Context::forServer(identity.certificate, identity.key), pair.fds[0], Stream::Role::Server);
        Stream client(Context::forClient(), pair.fds[1], Stream::Role::Client, kHost);
        QVERIFY(shakeHands(client, server));
        // The client learns the fingerprint from the connection alone; it must equal the one read
        // from the server's file, or pinning could not work.
        QCOMPARE(client.peerFingerprint(), fingerprintOfCertificateFile(identity.certificate));
        QVERIFY(!client.peerChainTrusted()); // self-signed, in no trust store

        // In UTF-8 this is 12 bytes, as the c with its cedilla takes two. The first read of 4
        // bytes ends in the middle of that letter and leaves 8 for the second.
        const QByteArray message("preço 10,50");
        QCOMPARE(client.write(message.constData(), message.size()).bytes, message.size());
        char first[4];
        IoResult result = server.read(first, sizeof first);
        QCOMPARE(result.status, IoResult::Status::Done);
        QCOMPARE(result.bytes, qint64(sizeof first));
        QVERIFY(server.hasBufferedInput()); // the rest was decrypted with the first part
        char rest[64];
        result = server.read(rest, sizeof rest);
        // Joined as bytes before comparing, since neither part is whole UTF-8 text by itself.
        QCOMPARE(QByteArray(first, 4) + QByteArray(rest, int(result.bytes)), message);
        QVERIFY(!server.hasBufferedInput());
        // With the connection open and nothing to read, the stream asks to wait; this must differ
        // from the closed status below.
        QCOMPARE(server.read(rest, sizeof rest).status, IoResult::Status::WantRead);

        client.shutdown();
        // After an orderly shutdown the other end reads a close and not a failure.
        QCOMPARE(server.read(rest, sizeof rest).status, IoResult::Status::Closed);
    }

    void chainTrustedOnlyUnderATrustedAuthorityForTheName_data()
    {
        QTest::addColumn<bool>("inTrustStore");
        QTest::addColumn<QString>("connectedName");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted, its name") << true << kHost << true;
        // Being in the trust store is not enough: the certificate must also name the host the
        // client asked for.
        QTest::newRow("trusted, another name") << true << QStringLiteral("outro.example.com.br") << false;
        QTest::newRow("trusted, an address it does not name") << true << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("not trusted") << false << kHost << false;
    }

    void chainTrustedOnlyUnderATrustedAuthorityForTheName()
    {
        QFETCH(bool, inTrustStore);
        QFETCH(QString, connectedName);
        QFETCH(bool, trusted);
        Identity identity;
        const QByteArray previous = qgetenv("SSL_CERT_FILE");
        // A self-signed certificate in the store is its own authority.
        qputenv("SSL_CERT_FILE",
                QFile::encodeName(inTrustStore ? identity.certificate : identity.dir.filePath(QStringLiteral("none.pem"))));
        // The context has to be made while the variable names the test's store. The earlier value
        // is put back right after, before the handshake, so the trust decided below comes from
        // what the context already holds.
        const Context clientContext = Context::forClient();
        qputenv("SSL_CERT_FILE", previous);
        SocketPair pair;
        Stream server(Context::forServer(identity.certificate, identity.key), pair.fds[0], Stream::Role::Server);
        Stream client(clientContext, pair.fds[1], Stream::Role::Client, connectedName);
        // The handshake succeeds in every row, the untrusted ones included: trust is reported
        // apart by peerChainTrusted and does not stop the connection.
        QVERIFY(shakeHands(client, server));
        QCOMPARE(client.peerChainTrusted(), trusted);
    }

    // The default signal disposition stays: a SIGPIPE would end this test program.
    void peerGoneIsALostStreamNotASignal()
    {
        Identity identity;
        SocketPair pair;
        Stream server(Context::forServer(identity.certificate, identity.key), pair.fds[0], Stream::Role::Server);
        Stream client(Context::forClient(), pair.fds[1], Stream::Role::Client, kHost);
        QVERIFY(shakeHands(client, server));
        ::shutdown(pair.fds[0], SHUT_RDWR);
        char buffer[16];
        QCOMPARE(client.read(buffer, sizeof buffer).status, IoResult::Status::Closed); // no close alert came
        // Up to 8 writes of 64 KiB, because the loss need not show in the first one. The loop
        // starts only if a new IoResult has the status Done.
        const QByteArray data(64 * 1024, 'x');
        IoResult written;
        for (int i = 0; i < 8 && written.status == IoResult::Status::Done; ++i)
            written = client.write(data.constData(), data.size());
        // Either status will do; what counts is that the process is still running to check it.
        QVERIFY(written.status == IoResult::Status::Closed || written.status == IoResult::Status::Failed);
    }

    void peerOfAnotherProtocolFailsTheHandshake()
    {
        SocketPair pair;
        // Only the client end gets a stream; the test writes to the other socket directly, as a
        // server without TLS would.
        Stream client(Context::forClient(), pair.fds[1], Stream::Role::Client, kHost);
        // The client has sent its opening message and now waits for an answer.
        QCOMPARE(client.handshake().status, IoResult::Status::WantRead);
        // The length is given because the data begins with zero bytes, where a plain C string
        // would end: 4 bytes with the value 5 and the 5 letters make 9.
        const QByteArray plain("\x00\x00\x00\x05hello", 9);
        QCOMPARE(::write(pair.fds[0], plain.constData(), size_t(plain.size())), ssize_t(plain.size()));
        const IoResult result = client.handshake();
        QCOMPARE(result.status, IoResult::Status::Failed);
        // A failure must come with a text, so that the user can be told more than that it failed.
        QVERIFY(!result.errorText.isEmpty());
    }
};

// The tests need no windows, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TlsTest)
#include "test_tls.moc"
