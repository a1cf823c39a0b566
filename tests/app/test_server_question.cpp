// The search window's Connect at a server whose key the program does not know: the question,
// Yes pinning the key and connecting, No leaving the window as after a failed connection; a
// changed key's error; and the registration dialog forgetting the pin of an address no entry
// reaches any more.

#include "RegistrationDriving.h"
#include "SearchFixture.h"
#include "TemporaryKnownServers.h"

#include "app/untCadastraCliente.h"
#include "remote/KnownServers.h"

#include <QFile>
#include <QTest>

using namespace cotacao;
using namespace cotacao::testsupport;
using app::MessageAnswer;
using app::MessageButtons;
using app::MessageType;
using data::directory::ClientEntry;
using namespace Qt::StringLiterals;

namespace {

// Builds the exact text expected in the message box, with the fingerprint in place of %1.
QString question(const QString &fingerprint)
{
    return QStringLiteral("Confirme a identidade do servidor de compras de AUTO PEÇAS:\n\nSHA-256 %1\n\nEsta impressão "
                          "digital confere com a informada pelo cliente?")
        .arg(fingerprint);
}

// Asks a newly built KnownServers on each call, not the object a test pinned with. An empty
// optional means that the address has no pin.
std::optional<QString> pinAt(const QString &address)
{
    return remote::KnownServers().fingerprintFor(address);
}

} // namespace

class TestServerQuestion final : public QObject
{
    Q_OBJECT

private slots:
    // Removes the pin file a previous test may have left, since one leftover pin would suppress
    // the question or turn it into an error. The cursor list is cleared for the same reason.
    void init()
    {
        QFile::remove(useTemporaryKnownServers());
        m_env = std::make_unique<SearchEnvironment>();
        m_cursorAtMessages.clear();
        // Notes for each message whether an override cursor was set at the moment it appeared;
        // overrideCursor() returns null when there is none.
        m_env->messages().onShow = [this](const ShownMessage &) {
            m_cursorAtMessages.append(QGuiApplication::overrideCursor() != nullptr);
        };
    }
    void cleanup() { m_env.reset(); }

    void firstConnectAsks_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }

    void firstConnectAsks()
    {
        QFETCH(bool, yes);
        ServerFixture server;
        ServerFixture::Options options = searchServerOptions(quotationSeed());
        // The key must be unknown to the program, or the connect would go ahead without asking.
        options.pinned = false;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        m_env->clients.writeDirectory({clientOf(server)});
        m_env->messages().queueAnswer(yes ? MessageAnswer::Yes : MessageAnswer::No);
        // These are filled inside the callback, where the window is at hand, and compared after
        // it. A failing QCOMPARE inside the lambda would leave only the lambda, not the test.
        bool connectEnabled = false;
        bool listed = false;
        m_env->search([&](TfrmPesquisaCotacao &search) {
            connectTo(search);
            connectEnabled = search.btnConectar->isEnabled();
            listed = search.cdsCotacaoCliente->isActive() && !search.cdsCotacaoCliente->isEmpty();
        });
        QCOMPARE(m_env->messages().shown().size(), 1); // nothing after the answer, either way
        const ShownMessage &asked = m_env->messages().shown().first();
        QCOMPARE(asked.text, question(server.fingerprint()));
        QCOMPARE(asked.type, MessageType::Confirmation);
        QCOMPARE(asked.buttons, MessageButtons::YesNo);
        // No is the default, so closing the question with a quick Enter pins nothing.
        QCOMPARE(asked.defaultButton, std::optional<MessageAnswer>(MessageAnswer::No));
        // The single false means that the question appeared without an override cursor, so the
        // user is not asked under a busy pointer.
        QCOMPARE(m_cursorAtMessages, QList<bool>{false});
        QCOMPARE(listed, yes);
        QCOMPARE(connectEnabled, !yes);
        // The server's log names the supplier only after Yes; after No the conversation must not
        // have come that far.
        QCOMPARE(server.log().contains(QStringLiteral("supplier 1")), yes);
        if (yes)
            QCOMPARE(pinAt(server.endereco()), std::optional<QString>(server.fingerprint()));
        else
            QCOMPARE(pinAt(server.endereco()), std::nullopt);
    }

    // A key that differs from the pinned one is no question: the box has only Ok, and the supplier
    // must not show up in the server's log.
    void changedKeyIsAnErrorAndSendsNothing()
    {
        ServerFixture server;
        QVERIFY2(server.start(searchServerOptions(quotationSeed())), qPrintable(server.error()));
        const QString other = QStringLiteral("AB:CD");
        // Gives the address a fingerprint the server cannot present, so the connect meets a
        // mismatch.
        remote::KnownServers().pin(server.endereco(), other);
        m_env->clients.writeDirectory({clientOf(server)});
        bool connectEnabled = false;
        m_env->search([&](TfrmPesquisaCotacao &search) {
            connectTo(search);
            connectEnabled = search.btnConectar->isEnabled();
        });
        QCOMPARE(m_env->messages().shown().size(), 1);
        const ShownMessage &shown = m_env->messages().shown().first();
        QCOMPARE(shown.type, MessageType::Error);
        QCOMPARE(shown.buttons, MessageButtons::Ok);
        QCOMPARE(shown.text,
                 QStringLiteral("A identidade do servidor de compras de AUTO PEÇAS mudou.\n\nEsperada: SHA-256 %1\n"
                                "Recebida: SHA-256 %2\n\nConfirme com o cliente a nova impressão digital e, se ela "
                                "conferir, altere o cadastro do cliente para aceitá-la.")
                     .arg(other, server.fingerprint()));
        QVERIFY(connectEnabled);
        QVERIFY(!server.log().contains(QStringLiteral("supplier 1")));
        // The old pin stays after the error. Connecting again therefore fails in the same way
        // until the pin is forgotten through the registration.
        QCOMPARE(pinAt(server.endereco()), std::optional<QString>(other));
    }

    // ACME at SRV-A:300, BETA and GAMA both at SRV-B (port 211 written or not).
    void registrationForgetsPinsNoEntryReaches_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("address changed") << 0 << false << QStringLiteral("SRV-A:300") << true;
        // BETA moves away from SRV-B, but GAMA still reaches SRV-B:211, so the pin stays.
        QTest::newRow("address changed, another entry still there") << 1 << false << QStringLiteral("SRV-B:211") << false;
        QTest::newRow("entry deleted") << 0 << true << QStringLiteral("SRV-A:300") << true;
        // GAMA is deleted and BETA remains with the address SRV-B. The pin is kept only if an
        // address without a port is compared as port 211.
        QTest::newRow("entry deleted, another still there") << 2 << true << QStringLiteral("SRV-B:211") << false;
    }

    void registrationForgetsPinsNoEntryReaches()
    {
        QFETCH(int, entry);
        QFETCH(bool, remove);
        QFETCH(QString, address);
        QFETCH(bool, forgotten);
        m_env->clients.writeDirectory({{u"ACME"_s, u"11.222.333/0001-81"_s, u"SRV-A:300"_s, u"A"_s},
                                       {u"BETA"_s, u"00.000.000/0006-04"_s, u"SRV-B"_s, u"B"_s},
                                       {u"GAMA"_s, u"00.000.000/0019-10"_s, u"SRV-B:211"_s, u"G"_s}});
        remote::KnownServers known;
        // OUTRO:211 belongs to no entry from the start. It shows that only the address an entry
        // has just left is considered, not every pin without an entry.
        for (const QString &pinned : {u"SRV-A:300"_s, u"SRV-B:211"_s, u"OUTRO:211"_s})
            known.pin(pinned, QStringLiteral("FP:") + pinned);
        {
            TfrmPesquisaCotacao search;
            chooseClient(search, entry);
            if (remove) {
                m_env->messages().queueAnswer(MessageAnswer::Yes);
                QTest::mouseClick(search.btnExcluirCLiente, Qt::LeftButton);
            } else {
                const ClientEntry stored = m_env->clients.readDirectory().at(entry);
                // The stored name is entered again while the address becomes SRV-NOVO, which takes
                // the entry away from its old server.
                fillAndConfirm(m_env->clients.modals, {stored.nome, u"00000000000000"_s, u"SRV-NOVO"_s, u"X"_s});
                QTest::mouseClick(search.btnAlterarCliente, Qt::LeftButton);
                QTRY_VERIFY(!frmCadastraCliente);
            }
        }
        // The optional is empty once the pin is gone, hence the negation before comparing with
        // forgotten.
        QCOMPARE(!pinAt(address).has_value(), forgotten);
        QCOMPARE(pinAt(u"OUTRO:211"_s), std::optional<QString>(u"FP:OUTRO:211"_s));
    }

    // Confirming the entry with its address as it was forgets nothing.
    void unchangedAddressKeepsItsPin()
    {
        m_env->clients.writeDirectory({{u"ACME"_s, u"11.222.333/0001-81"_s, u"SRV-A:300"_s, u"A"_s}});
        remote::KnownServers().pin(u"SRV-A:300"_s, u"FP:A"_s);
        {
            TfrmPesquisaCotacao search;
            chooseClient(search, 0);
            // The password changes from A to NOVA while the address stays, so the check on the
            // saved password below proves that a save took place and still left the pin alone.
            fillAndConfirm(m_env->clients.modals, {u"ACME"_s, u"11222333000181"_s, u"SRV-A:300"_s, u"NOVA"_s});
            QTest::mouseClick(search.btnAlterarCliente, Qt::LeftButton);
            QTRY_VERIFY(!frmCadastraCliente);
        }
        QCOMPARE(m_env->clients.readDirectory().first().senha, u"NOVA"_s);
        QCOMPARE(pinAt(u"SRV-A:300"_s), std::optional<QString>(u"FP:A"_s));
    }

private:
    std::unique_ptr<SearchEnvironment> m_env;
    QList<bool> m_cursorAtMessages;
};

QTEST_MAIN(TestServerQuestion)
#include "test_server_question.moc"
