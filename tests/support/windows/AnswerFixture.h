#pragma once

#include "JournalFolder.h"
#include "KeyTyping.h"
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

    AnswerFixture();
    ~AnswerFixture();
    AnswerFixture(const AnswerFixture &) = delete;
    AnswerFixture &operator=(const AnswerFixture &) = delete;

    // The steps of start(), for tests that want another quotation or the window hidden; each is
    // false with why() set when it fails.
    // The server over the demo company plus the given SQL.
    bool startServer(const QStringList &sql = {});
    // A fresh main window (frmCotacao), shown and exposed when `shown`.
    bool openWindow(bool shown = true);
    // The window connected as the demo supplier with the stored quotation loaded.
    bool openQuotation(int codCotacao = kCotacao, int codPedCompra = kPedido);

    // All three with quotation 9002, the item grid focused.
    bool start(const QStringList &sql = {});
    const QString &why() const { return m_why; }

    app::DBGrid &grid() const { return *window->dbgCotacao; }
    data::ClientDataSet &items() const { return window->cdsCotacao; }

    // What the server's database holds, read beside the server.
    QList<QVariantList> stored(const QString &sql, const QVariantList &params = {}) const;
    QVariant storedItem(int codPro, const char *column) const;
    QList<int> storedOfferNumbers(int codPro) const;
    // Closing (1) or reopening (0) the quotation on the server while the program has it open.
    void setQuotationStatus(int status);

    // Keys go where the focus would be: the cell editor while it is open, the grid otherwise.
    QWidget *keyTarget() const;
    void type(const QString &text) const;
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    void goTo(int row, Column column) const;
    // Types a price into the row's price cell and leaves it with Return, which posts it.
    void postPrice(int row, const QString &typed) const;
    int currentCodPro() const { return items().value(QStringLiteral("CODPRO")).toInt(); }

    JournalFolder journal; // before the window: its journal starts empty
    RecordingMessages messages;
    ModalDriver modals;
    ServerFixture server;
    std::unique_ptr<TfrmCotacao> window;

private:
    bool fail(const QString &why);

    ScopedMessageService m_scoped;
    ScopedModalRunner m_scopedModals;
    QString m_why;
};

} // namespace cotacao::testsupport
