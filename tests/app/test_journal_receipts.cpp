// The receipts of what this computer sent: the main window's status line as changes wait and are
// confirmed, the "Histórico de envios" window's rows, and its CSV, where a cell a spreadsheet
// would run as a formula stays text.
#include "AnswerFixture.h"

#include "app/cotacao/SendHistory.h"
#include "app/untHistoricoEnvios.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using cotacao::app::journal::JournalEntry;
using cotacao::testsupport::AnswerFixture;

namespace {

// Posts prices and checks what the user is shown of them afterwards, in the status line, the
// history window and the CSV. The first two tests start a server through AnswerFixture, each in
// its own way, and drive the real window; the CSV test builds a single JournalEntry by hand and
// passes it through linhasHistorico() and historicoCsv() without a server. The Brazilian locale
// set in init() governs the decimal comma in the typed and the shown prices.
const QString kAllUnanswered = QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 0 WHERE CodCotacao = 9002");

} // namespace

class JournalReceiptsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theStatusLineFollowsTheChanges();
    void theHistoryListsTheQuotationsEntriesNewestFirst();
    void theCsvKeepsFormulasAsText_data();
    void theCsvKeepsFormulasAsText();

private:
    // Gives the time in the form the status line shows it. The C locale keeps the format apart
    // from the default locale the tests set.
    QString confirmedAt() const
    {
        return QLocale::c().toString(m_f->window->journaling().lastConfirmation().toLocalTime(),
                                     QStringLiteral("HH:mm:ss"));
    }
    std::unique_ptr<AnswerFixture> m_f;
    QLocale m_locale;
};

void JournalReceiptsTest::init()
{
    m_locale = QLocale();
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // The fixture is made but not started: one test needs extra SQL at the start, one the usual
    // start, and the CSV test no server.
    m_f = std::make_unique<AnswerFixture>();
}

void JournalReceiptsTest::cleanup()
{
    m_f.reset();
    QLocale::setDefault(m_locale);
}

void JournalReceiptsTest::theStatusLineFollowsTheChanges()
{
    // The SQL sets the quotation's prices to zero before it is opened, so the count of answered
    // items begins at 0 of 9.
    QVERIFY2(m_f->startServer({kAllUnanswered}) && m_f->openWindow(), qPrintable(m_f->why()));
    QLabel &line = *m_f->window->lblRecibo;
    QVERIFY(line.text().isEmpty()); // no quotation open
    QVERIFY2(m_f->openQuotation(), qPrintable(m_f->why()));
    m_f->window->mostrarCotacaoAberta(QStringLiteral("EMPRESA"));
    m_f->window->dbgCotacao->setFocus();

    const QString red = QStringLiteral("<span style=\"color:#d00000\">%1</span>");
    // Holds one post and the line expected after it. plain is the whole text as read by
    // accessibility tools, and redPart is its tail about waiting changes, empty when nothing
    // waits.
    struct Step
    {
        bool serverUp;
        int row;
        QString price;
        QString plain; // %1: the last confirmation's time
        QString redPart;
    };
    const Step steps[] = {
        {true,
         0,
         QStringLiteral("12,5"),
         QStringLiteral("Respondidos 1 de 9 itens · última confirmação do servidor às %1"),
         {}},
        {false, 1, QStringLiteral("3"),
         QStringLiteral("Respondidos 2 de 9 itens · última confirmação do servidor às %1 · 1 alteração aguardando o "
                        "servidor"),
         QStringLiteral(" · 1 alteração aguardando o servidor")},
        {false, 2, QStringLiteral("4"),
         QStringLiteral("Respondidos 3 de 9 itens · última confirmação do servidor às %1 · 2 alterações aguardando o "
                        "servidor"),
         QStringLiteral(" · 2 alterações aguardando o servidor")},
    };
    // The starting point: nothing answered, and no confirmation time to show yet.
    QCOMPARE(line.accessibleDescription(), QStringLiteral("Respondidos 0 de 9 itens"));
    for (const Step &step : steps) {
        // The server is stopped once, before the second step; the third step finds it already
        // down.
        if (!step.serverUp && m_f->server.isRunning())
            QVERIFY(m_f->server.stop());
        m_f->postPrice(step.row, step.price);
        // Read after the post, since the first step's confirmation sets the time. The later steps
        // get no confirmation, so the line keeps showing the earlier one.
        const QString plain = step.plain.arg(confirmedAt());
        QCOMPARE(line.accessibleDescription(), plain);
        // With no redPart the search is for an empty red span, which must be absent. Otherwise the
        // span with exactly that text must be present.
        QCOMPARE(line.text().contains(red.arg(step.redPart)), !step.redPart.isEmpty());
        // The visible text is HTML, so the part before the red tail is compared in its escaped
        // form.
        QVERIFY2(line.text().startsWith(plain.left(plain.size() - step.redPart.size()).toHtmlEscaped()),
                 qPrintable(line.text()));
    }
}

void JournalReceiptsTest::theHistoryListsTheQuotationsEntriesNewestFirst()
{
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    m_f->postPrice(0, QStringLiteral("12,5"));
    QTest::qWait(2); // the two posts apart in time, so that newest first is seen
    // The first price is already confirmed by now; the changed status makes the server refuse only
    // the second, which gives one entry of either outcome.
    m_f->setQuotationStatus(1);
    m_f->postPrice(1, QStringLiteral("7"));
    m_f->messages.clear();

    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("envios.csv"));
    // The file name is queued before the window opens, because the save button asks for it while
    // the window is still modal.
    m_f->messages.queueSaveFileName(csv);
    QList<QStringList> shown;
    // The cells are copied out as plain strings, so the checks can run after the window has
    // closed.
    m_f->modals.onNext<TfrmHistoricoEnvios>([&shown](TfrmHistoricoEnvios &window) {
        for (int row = 0; row < window.grdEnvios->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < window.grdEnvios->columnCount(); ++column)
                cells.append(window.grdEnvios->item(row, column)->text());
            shown.append(cells);
        }
        QTest::mouseClick(window.btnSalvarCsv, Qt::LeftButton);
        // Ends the modal window, which lets the click that opened it return.
        window.accept();
    });
    QTest::mouseClick(m_f->window->btnHistoricoEnvios, Qt::LeftButton);

    const QString refused = QStringLiteral("A cotação 9002 está encerrada e não aceita mais alterações.");
    QCOMPARE(shown.size(), 2);
    const QStringList &newest = shown.at(0);
    const QStringList &oldest = shown.at(1);
    // Columns 2 to 4 are the kind of change, the price and a cell that stays empty for an item.
    // Column 6 has the confirmation time, 7 the state and 8 the server's message.
    QCOMPARE(newest.mid(2, 3), (QStringList{QStringLiteral("Alteração do item"), QStringLiteral("7"), QString()}));
    QCOMPARE(newest.at(6), QString()); // never confirmed
    QCOMPARE(newest.mid(7), (QStringList{QStringLiteral("Recusada"), refused}));
    QCOMPARE(oldest.mid(2, 2), (QStringList{QStringLiteral("Alteração do item"), QStringLiteral("12,5")}));
    QCOMPARE(oldest.at(7), QStringLiteral("Confirmada"));
    QVERIFY(!oldest.at(6).isEmpty());
    // Makes product 103 the current row, from which the two comparisons below read its code and
    // description.
    QVERIFY(m_f->items().locate(QStringLiteral("CODPRO"), 103));
    QCOMPARE(oldest.at(0), m_f->items().value(QStringLiteral("CODPROFABR")).toString());
    QCOMPARE(oldest.at(1), m_f->items().value(QStringLiteral("DESCDESCPRO")).toString());

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with the three-byte UTF-8 byte order mark; mid(3) below takes it off before
    // decoding.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading and two entries. The empty part after the last line end is skipped by the split.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), cotacao::app::colunasHistorico().join(u';'));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(";Recusada;") + refused), qPrintable(lines.at(1)));
}

// A text starting with =, +, - or @ gets an apostrophe in front. Quoting comes after that, for a
// separator, a quote or a line end inside the cell, and doubles inner quotes: =1;2 becomes '=1;2
// and is then put in quotes as a whole.
void JournalReceiptsTest::theCsvKeepsFormulasAsText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written");
    QTest::newRow("a formula") << "=HYPERLINK(\"http://x\")"
                               << "\"'=HYPERLINK(\"\"http://x\"\")\"";
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("minus") << "-1"
                           << "'-1";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("a formula with a separator") << "=1;2"
                                                << "\"'=1;2\"";
    QTest::newRow("plain text") << "Cotação encerrada"
                                << "Cotação encerrada";
    QTest::newRow("a line end") << "a\nb"
                                << "\"a\nb\"";
}

void JournalReceiptsTest::theCsvKeepsFormulasAsText()
{
    QFETCH(QString, message);
    QFETCH(QString, written);
    JournalEntry entry;
    entry.codPro = 103;
    entry.state = JournalEntry::State::Refused;
    entry.message = message;
    entry.values.insert(QStringLiteral("PRECO"), 12.5);
    // With no items to look in, the first column falls back to the product number 103 and the
    // description stays empty.
    cotacao::data::ClientDataSet noItems;
    const QByteArray csv = cotacao::app::historicoCsv(cotacao::app::linhasHistorico({entry}, noItems));
    const QString text = QString::fromUtf8(csv.mid(3));
    // Cuts off the heading at the first CR LF. A bare line feed inside the message, as in the last
    // data row, is not taken for the end of a record.
    const QString record = text.mid(text.indexOf(QStringLiteral("\r\n")) + 2);
    QCOMPARE(record, QStringLiteral("103;;Alteração do item;12,5;;;;Recusada;") + written + QStringLiteral("\r\n"));
}

QTEST_MAIN(JournalReceiptsTest)
#include "test_journal_receipts.moc"
