/*
 * Sets up the search window and the pictures of three dialogs with sample data that matches the
 * demo main window. The search window is returned whole for the caller to picture. The dialogs
 * depend on a dataset or a parent window that must live while they are grabbed, so those functions
 * build everything locally, grab the dialog and return only the image.
 */
#include "ManualDialogs.h"

#include "ManualBuilder.h"
#include "ManualDemo.h"

#include "app/cotacao/ImportPlan.h"
#include "app/cotacao/ImportPreviewDialog.h"
#include "app/cotacao/SpreadsheetExport.h"
#include "app/db/DataSource.h"
#include "app/untCadastraCliente.h"
#include "app/untCotacao.h"
#include "app/untOferta.h"
#include "app/untPesquisaCotacao.h"
#include "data/directory/ClientEntries.h"
#include "sheet/PriceSheet.h"
#include "sheet/SpreadsheetReader.h"

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

namespace cotacao::app::manual {

namespace {

// Shared by the search window's picker and the registration form, so both pictures show the same
// client.
const QString kCliente = QStringLiteral("DISTRIBUIDORA MODELO");

struct DemoListing
{
    int codPedCompra;
    int codCotacao;
    const char *empresa;
    const char *observacao;
    const char *listaCompra;
};

// The first row carries order 3187 and quotation 5021, the numbers the demo main window shows.
constexpr DemoListing kListing[] = {
    {3187, 5021, "DISTRIBUIDORA MODELO LTDA", "REPOSIÇÃO MENSAL DO ALMOXARIFADO", "N"},
    {3190, 5024, "DISTRIBUIDORA MODELO LTDA", "ENTREGA ATÉ 15/03, FRETE POR CONTA DO FORNECEDOR", "N"},
};

// Appends to the dataset as it stands, without creating it, so the listing must already be able to
// take rows.
void fillListing(data::ClientDataSet &listing)
{
    listing.setLogChanges(false);
    for (const DemoListing &row : kListing) {
        listing.append();
        listing.setValue(QStringLiteral("CODEMPRESA"), 1);
        listing.setValue(QStringLiteral("EMPRESA"), QString::fromUtf8(row.empresa));
        listing.setValue(QStringLiteral("CODPEDCOMPRA"), row.codPedCompra);
        listing.setValue(QStringLiteral("CODCOTACAO"), row.codCotacao);
        listing.setValue(QStringLiteral("STATUS"), 0);
        listing.setValue(QStringLiteral("OBSERVACAO"), QString::fromUtf8(row.observacao));
        listing.setValue(QStringLiteral("CODFOR"), 42);
        listing.setValue(QStringLiteral("ListaCompra"), QString::fromLatin1(row.listaCompra));
        listing.post();
    }
    listing.first();
}

} // namespace

std::unique_ptr<TfrmPesquisaCotacao> demoSearchWindow()
{
    auto window = std::make_unique<TfrmPesquisaCotacao>();
    // The picker as after choosing the client (whatever the program's folder holds).
    window->cbbCliente->clear();
    window->cbbCliente->addItems({QStringLiteral("COMERCIAL SANTA RITA"), kCliente});
    // Index 1 is kCliente, the second name added. The buttons are set afterwards, so their states
    // stand whatever the change of index sets off.
    window->cbbCliente->setCurrentIndex(1);
    window->btnAlterarCliente->setEnabled(true);
    window->btnExcluirCLiente->setEnabled(true);
    // As a listing whose password matched leaves it.
    fillListing(*window->cdsCotacaoCliente);
    window->btnConfirmar->setEnabled(true);
    window->btnConectar->setEnabled(false);
    return window;
}

QImage registrationPicture()
{
    // The dataset, its source and the dialog are declared in order of dependence, so they are
    // destroyed in reverse and none outlives what it points to.
    data::ClientDataSet clients(QStringLiteral("cdsCliente"));
    data::directory::declareClientFields(clients);
    clients.setLogChanges(false);
    clients.createDataSet();
    DataSource source(&clients);
    // The row is never posted: the dialog is pictured over a record still being entered.
    clients.append();
    clients.setValue(QStringLiteral("Nome"), kCliente);
    clients.setValue(QStringLiteral("CNPJ"), QStringLiteral("11.222.333/0001-81"));
    clients.setValue(QStringLiteral("Endereco"), QStringLiteral("COMPRAS.MODELO.COM.BR:2110"));
    clients.setValue(QStringLiteral("Senha"), QStringLiteral("SEGREDO"));
    TfrmCadastraCliente dialog(&source);
    dialog.setWindowTitle(QStringLiteral("Novo cliente"));
    return ManualBuilder::grabWindow(dialog);
}

QImage offerPicture()
{
    const std::unique_ptr<TfrmCotacao> window = demoMainWindow();
    data::ClientDataSet &offers = window->cdsCotacaoOferta;
    // The row Incluir oferta opens: the item's next offer number and its keys.
    offers.append();
    offers.setValue(QStringLiteral("CODCOTACAO"), 5021);
    offers.setValue(QStringLiteral("CODPRO"), 101);
    // Offer 1 is already in the demo data, so this one is 2; its code and maker are those of item
    // 101's second similar product. The row stays unposted while the dialog is pictured.
    offers.setValue(QStringLiteral("CODOFERTA"), 2);
    offers.setValue(QStringLiteral("CODPROFABR"), QStringLiteral("0114-200"));
    offers.setValue(QStringLiteral("FABRICANTE"), QStringLiteral("FIXAR INDUSTRIAL"));
    offers.setValue(QStringLiteral("VALOR"), 17.4);
    offers.setValue(QStringLiteral("ESTOQUE"), 120.0);
    // The window is the dialog's parent, but the dialog is declared later and so is destroyed
    // first, which keeps the parent from deleting an object on the stack.
    TfrmOferta dialog(&window->dtsCotacaoOferta, window.get());
    return ManualBuilder::grabWindow(dialog);
}

QImage importPreviewPicture()
{
    const std::unique_ptr<TfrmCotacao> window = demoMainWindow();
    QList<sheet::PriceRow> rows = priceRowsOf(window->cdsCotacao);
    // Row 1 keeps its price and the others get 12.5 + 3 * i: 12.5 for row 0, 21.5 for row 3, 27.5
    // for row 5. Row 2 gets 18.5 here and then -4 below.
    for (int i = 0; i < rows.size(); ++i)
        rows[i].preco = i == 1 ? rows[i].preco : std::optional<double>(12.5 + 3 * i);
    if (rows.size() > 2)
        rows[2].preco = -4.0;
    if (!rows.isEmpty())
        rows[0].observacao = QStringLiteral("ENTREGA EM 2 DIAS");
    // The edited rows are written as a spreadsheet and read back, so the preview works from a
    // workbook that went through the reader. The window's own items stay unchanged, which gives
    // the plan differences to show.
    const sheet::Workbook workbook = sheet::readSpreadsheet(sheet::writePriceSheet(rows));
    ImportPreviewDialog dialog(ImportPlan::byPosition(window->cdsCotacao, workbook.firstSheet()), std::nullopt,
                               window.get());
    return ManualBuilder::grabWindow(dialog);
}

} // namespace cotacao::app::manual
