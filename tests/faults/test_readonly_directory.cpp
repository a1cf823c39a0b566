// The program's folder read-only (bound on itself read-only, which stops root as well): saving
// the client directory after a new entry fails with a message, the entry stays in the search
// window's list and dataset, the old file stays whole with nothing left beside it, and the
// next save once the folder is writable again writes what waited.

#include "ClientsFixture.h"
#include "Mounts.h"
#include "RegistrationDriving.h"

#include "app/db/DBEdit.h"
#include "app/untCadastraCliente.h"
#include "app/untPesquisaCotacao.h"
#include "data/ClientDataSet.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QToolButton>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::faults;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;
using data::directory::ClientEntry;

namespace {

const QList<ClientEntry> kStored = {
    {u"ACME"_s, u"11.222.333/0001-81"_s, u"acme-sp"_s, u"SP"_s},
    {u"BETA"_s, u"00.000.000/0006-04"_s, u"beta"_s, u"B"_s},
};

} // namespace

class TestReadOnlyDirectory final : public QObject
{
    Q_OBJECT

private slots:
    void saveFailsAndTheEntryStays();
};

void TestReadOnlyDirectory::saveFailsAndTheEntryStays()
{
    ClientsEnvironment env;
    env.writeDirectory(kStored);
    const QByteArray before = env.fileBytes();
    const QString folder = QFileInfo(env.directoryPath()).absolutePath();
    Mount readOnly = Mount::readOnlyBind(folder);
    if (!readOnly.isMounted())
        QSKIP(qPrintable(QStringLiteral("a read-only bind mount is needed (run as root): ") + readOnly.error()));
    QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
    QVERIFY2(!probe.open(QIODevice::WriteOnly), "the folder is still writable");

    TfrmPesquisaCotacao w;
    QCOMPARE(pickerNames(w), QStringList({QStringLiteral("ACME"), QStringLiteral("BETA")}));
    fillAndConfirm(env.modals, {u"GAMA"_s, u"00000000000000"_s, u"gama"_s, u"g"_s});
    QTest::mouseClick(w.btnNovoCliente, Qt::LeftButton);
    QTRY_VERIFY(!frmCadastraCliente);

    QCOMPARE(env.messages.shown().size(), 1);
    QCOMPARE(env.messages.shown().at(0).type, MessageType::Error);
    QVERIFY2(env.messages.texts().at(0).contains(QStringLiteral("não pôde ser gravado")),
             qPrintable(env.messages.texts().at(0)));
    QCOMPARE(env.fileBytes(), before);
    QCOMPARE(env.readDirectory(), kStored);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("CotacaoClientes.xml")});

    // The entry is kept in memory, chosen, with what was typed.
    QCOMPARE(pickerNames(w), QStringList({u"ACME"_s, u"BETA"_s, u"GAMA"_s}));
    QCOMPARE(w.cbbCliente->currentIndex(), 2);
    QCOMPARE(w.cdsCliente->recordCount(), 3);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Nome")).toString(), QStringLiteral("GAMA"));
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Senha")).toString(), QStringLiteral("G"));

    // Writable again: the next save (a delete here) writes the entry that waited.
    readOnly.unmount();
    env.messages.queueAnswer(MessageAnswer::Yes);
    w.cbbCliente->setCurrentIndex(1);
    emit w.cbbCliente->activated(1);
    QTest::mouseClick(w.btnExcluirCLiente, Qt::LeftButton);
    const QList<ClientEntry> expected = {kStored.at(0), {u"GAMA"_s, u"00.000.000/0000-00"_s, u"GAMA"_s, u"G"_s}};
    QCOMPARE(env.readDirectory(), expected);
}

QTEST_MAIN(TestReadOnlyDirectory)
#include "test_readonly_directory.moc"
