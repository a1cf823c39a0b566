/*
 * Fills a real main window with a fixed sample quotation, straight into its datasets, so that it
 * can be pictured without a server. Items, similar products and offers share quotation 5021 and
 * are tied by product code, with item 101 as the one the detail filters show. The caller gets an
 * unshown window and owns it. A message service that answers by itself keeps pictures from waiting
 * for a user.
 */
#include "ManualDemo.h"

#include "app/untCotacao.h"
#include "protocol/Contract.h"

#include <QLabel>

namespace cotacao::app::manual {

namespace {

// One sample item; its texts are UTF-8 and are decoded as such when the row is filled.
struct DemoItem
{
    int codPro;
    int qtd;
    double preco;
    const char *codProFabr;
    const char *produto;
    const char *fabricante;
    const char *observacao;
    const char *colocacao;
};

// Item 104 has price 0 and no placement, the one unpriced row among the six.
constexpr DemoItem kItems[] = {
    {101, 12, 18.5, "7891000100103", "PARAFUSO SEXTAVADO 1/4 X 2", "METALURGICA AURORA", "", "1º"},
    {102, 40, 2.35, "7891000200201", "ARRUELA LISA 1/4", "METALURGICA AURORA", "", "2º"},
    {103, 5, 74.9, "BR-4411", "LUVA DE PROTEÇÃO NITRÍLICA", "PROTEGE EPI", "ENTREGA EM 5 DIAS", "1º"},
    {104, 8, 0, "CX-220", "CAIXA ORGANIZADORA 22 DIVISÕES", "PLASTICOS SERRA", "", ""},
    {105, 3, 129.0, "FD-1/2", "FURADEIRA DE IMPACTO 1/2", "FERRAMENTAS NORTE", "GARANTIA DE 12 MESES", "3º"},
    {106, 20, 6.8, "FT-19", "FITA ISOLANTE 19 MM X 20 M", "ELETRO LUZ", "", "1º"},
};

// Adds the sample items to the window's own dataset; without placementChecked the Colocacao column
// is never set.
void fillItems(TfrmCotacao &window, bool placementChecked)
{
    data::ClientDataSet &items = window.cdsCotacao;
    // Cleared before the first post(), since the loop below posts every row and would run the
    // handler each time.
    items.afterPost = nullptr; // nothing is applied for the pictures
    items.setLogChanges(false);
    items.createDataSet();
    for (const DemoItem &item : kItems) {
        items.append();
        items.setValue(QStringLiteral("CODCOTACAO"), 5021);
        items.setValue(QStringLiteral("CODPRO"), item.codPro);
        items.setValue(QStringLiteral("QTD"), item.qtd);
        items.setValue(QStringLiteral("PRECO"), item.preco);
        items.setValue(QStringLiteral("OBSERVACAO"), QString::fromUtf8(item.observacao));
        items.setValue(QStringLiteral("CODPROFABR"), QString::fromUtf8(item.codProFabr));
        items.setValue(QStringLiteral("DESCDESCPRO"), QString::fromUtf8(item.produto));
        items.setValue(QStringLiteral("DESFABR"), QString::fromUtf8(item.fabricante));
        items.setValue(QStringLiteral("CodPedCompra"), 3187);
        if (placementChecked)
            items.setValue(QStringLiteral("Colocacao"), QString::fromUtf8(item.colocacao));
        items.post();
    }
    // Back to item 101, the product that the similar products and the offers are filtered by.
    items.first();
}

void fillSimilars(TfrmCotacao &window)
{
    data::ClientDataSet &similars = window.cdsCotacaoSim;
    // The dataset's columns are replaced as a whole, and this has to come before createDataSet(),
    // which builds the dataset from them.
    similars.clearFields();
    // The columns the similar products' command text brings.
    for (const data::FieldDef &field : protocol::fieldDefsOf(protocol::similarColumns()))
        similars.addField(field);
    similars.setLogChanges(false);
    similars.createDataSet();
    const std::tuple<int, const char *, const char *> rows[] = {
        {101, "PS-14X2", "PARAFUSOS BRASIL"},
        {101, "0114-200", "FIXAR INDUSTRIAL"},
        {102, "AR-14", "PARAFUSOS BRASIL"},
    };
    for (const auto &[codPro, codSim, fabricante] : rows) {
        similars.append();
        similars.setValue(QStringLiteral("CODCOTACAO"), 5021);
        similars.setValue(QStringLiteral("CODPRO"), codPro);
        similars.setValue(QStringLiteral("CODSIM"), QString::fromUtf8(codSim));
        similars.setValue(QStringLiteral("DESFABR"), QString::fromUtf8(fabricante));
        similars.post();
    }
    // Leaves two of the three rows in view, PS-14X2 and 0114-200; AR-14 belongs to item 102.
    similars.setFilter(QStringLiteral("CodPro = 101"));
    similars.setFiltered(true);
}

void fillOffers(TfrmCotacao &window)
{
    data::ClientDataSet &offers = window.cdsCotacaoOferta;
    offers.setLogChanges(false);
    offers.createDataSet();
    offers.append();
    offers.setValue(QStringLiteral("CODCOTACAO"), 5021);
    // The offer is for item 101 and carries the code and maker of its first similar product, so
    // the two lists agree in the picture. The registration of a further offer continues from
    // number 1.
    offers.setValue(QStringLiteral("CODPRO"), 101);
    offers.setValue(QStringLiteral("CODOFERTA"), 1);
    offers.setValue(QStringLiteral("CODPROFABR"), QStringLiteral("PS-14X2"));
    offers.setValue(QStringLiteral("FABRICANTE"), QStringLiteral("PARAFUSOS BRASIL"));
    offers.setValue(QStringLiteral("VALOR"), 16.9);
    offers.setValue(QStringLiteral("ESTOQUE"), 350.0);
    offers.post();
    offers.setFilter(QStringLiteral("CodCotacao = 5021And CodPro = 101"));
    offers.setFiltered(true);
}

} // namespace

std::unique_ptr<TfrmCotacao> demoMainWindow(bool placementChecked)
{
    auto window = std::make_unique<TfrmCotacao>();
    fillItems(*window, placementChecked);
    fillSimilars(*window);
    fillOffers(*window);
    window->pnlEmpresa->setText(QStringLiteral("COTAÇÃO PARA: DISTRIBUIDORA MODELO LTDA"));
    return window;
}

// Only the set of buttons decides the answer; the text and the other arguments are ignored. Ok
// gets Ok, YesNo gets No and every other set gets Cancel, so a question raised while a picture is
// taken is declined and returns at once.
MessageAnswer SilentMessages::show(QWidget *, MessageType, const QString &, MessageButtons buttons, const QString &,
                                   std::optional<MessageAnswer>)
{
    return buttons == MessageButtons::Ok    ? MessageAnswer::Ok
         : buttons == MessageButtons::YesNo ? MessageAnswer::No
                                            : MessageAnswer::Cancel;
}

} // namespace cotacao::app::manual
