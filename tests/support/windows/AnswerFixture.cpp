/*
 * Puts the quotation window in front of a running server and drives it by keys. The steps of start
 * depend on each other: the window connects to the server just started, and the loader fills the
 * data sets of that window. A failing step keeps its reason through fail and stops the chain.
 * Tests then act on the grid and compare it with what the database file holds, read apart from the
 * program.
 */
#include "AnswerFixture.h"

namespace cotacao::testsupport {

AnswerFixture::AnswerFixture()
    : m_scoped(messages)
    , m_scopedModals(modals)
{
    app::routeDefaultErrorsToMessages();
}

AnswerFixture::~AnswerFixture()
{
    // Members go in reverse order, which would end the scoped message service and modal runner
    // before the window. Destroying it here keeps both in force until it is gone.
    window.reset();
    cotacao::setDefaultErrorDisplay({});
}

bool AnswerFixture::startServer(const QStringList &sql)
{
    ServerFixture::Options options;
    options.sql = sql;
    // fail returns false, so the expression both records the reason and gives the result.
    return server.start(options) || fail(server.error());
}

bool AnswerFixture::openWindow(bool shown)
{
    window = std::make_unique<TfrmCotacao>();
    frmCotacao = window.get();
    if (!shown)
        return true;
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) || fail(QStringLiteral("the main window was not shown"));
}

bool AnswerFixture::openQuotation(int codCotacao, int codPedCompra)
{
    try {
        window->iCodFor = connectAsDemoSupplier(window->sckCompras, server);
        loadStoredQuotation({window->cdsCotacao, window->cdsCotacaoSim, window->cdsCotacaoOferta}, codCotacao,
                            codPedCompra);
    } catch (const Error &error) {
        // Connecting and loading report trouble by throwing; the steps of start promise false and
        // why() instead.
        return fail(error.message());
    }
    return true;
}

bool AnswerFixture::start(const QStringList &sql)
{
    if (!startServer(sql) || !openWindow() || !openQuotation())
        return false;
    window->dbgCotacao->setFocus();
    return true;
}

QList<QVariantList> AnswerFixture::stored(const QString &sql, const QVariantList &params) const
{
    return sqliteRows(server.database(), sql, params);
}

QVariant AnswerFixture::storedItem(int codPro, const char *column) const
{
    // The column name is put into the text because an SQL parameter can stand for a value but not
    // for a name.
    const auto rows = stored(QStringLiteral("SELECT %1 FROM CotacaoFornecedorProd WHERE CodCotacao = ?1 "
                                            "AND CodPro = ?2")
                                 .arg(QLatin1String(column)),
                             {kCotacao, codPro});
    // A missing row and a stored NULL both come back as a null QVariant.
    return rows.isEmpty() ? QVariant() : rows.first().value(0);
}

QList<int> AnswerFixture::storedOfferNumbers(int codPro) const
{
    QList<int> numbers;
    for (const QVariantList &row : stored(QStringLiteral("SELECT CodOferta FROM CotacaoOferta WHERE CodCotacao = ?1 "
                                                         "AND CodPro = ?2 ORDER BY CodOferta"),
                                          {kCotacao, codPro}))
        numbers.append(row.value(0).toInt());
    return numbers;
}

void AnswerFixture::setQuotationStatus(int status)
{
    // Goes through the fixture's own connection, as the SQLite probe opens the file read-only.
    server.exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = $1 WHERE CodCotacao = $2"), {status, kCotacao});
}

QWidget *AnswerFixture::keyTarget() const
{
    QLineEdit *editor = grid().cellEditor();
    return editor ? static_cast<QWidget *>(editor) : &grid();
}

void AnswerFixture::type(const QString &text) const
{
    // The target is looked up again for each character: once a key has opened the cell editor, the
    // following ones must go to the editor and not to the grid.
    for (const QChar c : text)
        typeInto(keyTarget(), QString(c));
}

void AnswerFixture::key(Qt::Key k, Qt::KeyboardModifiers modifiers) const
{
    QTest::keyClick(keyTarget(), k, modifiers);
}

void AnswerFixture::goTo(int row, Column column) const
{
    // The enumerators of Column serve as the model's column numbers, so their order must follow
    // the grid's.
    grid().setCurrentIndex(grid().model()->index(row, column));
}

void AnswerFixture::postPrice(int row, const QString &typed) const
{
    goTo(row, ColPreco);
    type(typed);
    key(Qt::Key_Return);
}

bool AnswerFixture::fail(const QString &why)
{
    m_why = why;
    return false;
}

} // namespace cotacao::testsupport
