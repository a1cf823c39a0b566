#pragma once

#include "ModalDriver.h"
#include "QuotationLoader.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"
#include "SqliteProbe.h"

#include "app/db/DBGrid.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/untCotacao.h"
#include "data/Error.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace cotacao::testsupport {

// The demo supplier's open quotation 9002 (purchase order 1002) loaded into a fresh main window
// that talks to a real cotacao-server over a SQLite file of the test's own. Its items, in the
// server's order (by product): 103, 106, 111, 116, 123, 126, 129, 133, 139. Similar products:
// 103 two, 106, 111, 133 and 139 one each. Offers: 103 numbers 1 and 2, 111 number 1.
class AnswerFixture final
{
public:
    enum Column { ColPedido, ColCodFabr, ColProduto, ColFabricante, ColQtde, ColPreco, ColColocacao, ColObservacao };
    static constexpr int kCotacao = 9002;
    static constexpr int kPedido = 1002;

    AnswerFixture()
        : m_scoped(messages)
        , m_scopedModals(modals)
    {
        app::routeDefaultErrorsToMessages();
    }
    ~AnswerFixture()
    {
        window.reset();
        cotacao::setDefaultErrorDisplay({});
    }

    // False with why() set when the server, the window or the loading fails.
    bool start(const QStringList &sql = {})
    {
        ServerFixture::Options options;
        options.sql = sql;
        if (!server.start(options))
            return fail(server.error());
        window = std::make_unique<TfrmCotacao>();
        frmCotacao = window.get();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return fail(QStringLiteral("the main window was not shown"));
        try {
            window->iCodFor = connectAsDemoSupplier(window->sckCompras, server);
            loadStoredQuotation({window->cdsCotacao, window->cdsCotacaoSim, window->cdsCotacaoOferta}, kCotacao,
                                kPedido);
        } catch (const Error &error) {
            return fail(error.message());
        }
        window->dbgCotacao->setFocus();
        return true;
    }
    const QString &why() const { return m_why; }

    app::DBGrid &grid() const { return *window->dbgCotacao; }
    data::ClientDataSet &items() const { return window->cdsCotacao; }

    // What the server's database holds, read beside the server.
    QList<QVariantList> stored(const QString &sql, const QVariantList &params = {}) const
    {
        return sqliteRows(server.database(), sql, params);
    }
    QVariant storedItem(int codPro, const char *column) const
    {
        const auto rows = stored(QStringLiteral("SELECT %1 FROM CotacaoFornecedorProd WHERE CodCotacao = ?1 "
                                                "AND CodPro = ?2")
                                     .arg(QLatin1String(column)),
                                 {kCotacao, codPro});
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }
    QList<int> storedOfferNumbers(int codPro) const
    {
        QList<int> numbers;
        for (const QVariantList &row : stored(QStringLiteral("SELECT CodOferta FROM CotacaoOferta WHERE CodCotacao = ?1 "
                                                             "AND CodPro = ?2 ORDER BY CodOferta"),
                                              {kCotacao, codPro}))
            numbers.append(row.value(0).toInt());
        return numbers;
    }
    // Closing (1) or reopening (0) the quotation on the server while the program has it open.
    void setQuotationStatus(int status)
    {
        server.exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = $1 WHERE CodCotacao = $2"), {status, kCotacao});
    }

    // Keys go where the focus would be: the cell editor while it is open, the grid otherwise.
    QWidget *keyTarget() const
    {
        QLineEdit *editor = grid().cellEditor();
        return editor ? static_cast<QWidget *>(editor) : &grid();
    }
    // Typing as a keyboard does, accented letters included (QTest's own takes ASCII only).
    static void typeInto(QWidget *target, const QString &text)
    {
        for (const QChar c : text) {
            const int code = c.isLetter() ? c.toUpper().unicode() : c.unicode();
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(target, &release);
        }
    }
    void type(const QString &text) const
    {
        for (const QChar c : text)
            typeInto(keyTarget(), QString(c));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(keyTarget(), k, modifiers);
    }
    void goTo(int row, Column column) const
    {
        grid().setCurrentIndex(grid().model()->index(row, column));
    }
    int currentCodPro() const { return items().value(QStringLiteral("CODPRO")).toInt(); }

    RecordingMessages messages;
    ModalDriver modals;
    ServerFixture server;
    std::unique_ptr<TfrmCotacao> window;

private:
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    ScopedMessageService m_scoped;
    ScopedModalRunner m_scopedModals;
    QString m_why;
};

} // namespace cotacao::testsupport
