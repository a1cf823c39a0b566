#pragma once

// What the fault tests share: the program's connection and item dataset as the main window sets
// them up, pointed at a test server (or a proxy in front of it).

#include "ErrorOf.h"
#include "ServerFixture.h"
#include "app/datasets/QuotationDataSets.h"
#include "app/datasets/ServerConnection.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QTest>

#include <functional>
#include <memory>

namespace cotacao::faults {

using testsupport::errorOf;
using testsupport::ServerFixture;

// The demo supplier's open quotation whose items are stored already.
inline constexpr int kCotacao = 9002;
inline constexpr int kItemCodes[] = {103, 106, 111, 116, 123, 126, 129, 133, 139};

// sckCompras, its provider and cdsCotacao, as the program holds them.
struct Program
{
    remote::SocketConnection sckCompras;
    remote::RemoteProvider provider{&sckCompras};
    data::ClientDataSet cdsCotacao{QStringLiteral("cdsCotacao")};
    data::ClientDataSet cdsCotacaoOferta{QStringLiteral("cdsCotacaoOferta")};

    explicit Program(const QString &endereco)
    {
        app::datasets::configureConnection(sckCompras);
        sckCompras.setEndereco(endereco);
        sckCompras.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
        sckCompras.setConnectTimeout(20000);
        sckCompras.setCallTimeout(60000);
        app::datasets::defineCotacao(cdsCotacao, &provider);
        app::datasets::defineCotacaoOferta(cdsCotacaoOferta, &provider);
    }

    // Connects and opens the quotation's items and offers.
    void openQuotation(int codCotacao = kCotacao)
    {
        sckCompras.open();
        cdsCotacao.setParam(QString::fromLatin1(protocol::kParamCodCotacao), codCotacao);
        cdsCotacao.open();
        cdsCotacaoOferta.setParam(QString::fromLatin1(protocol::kParamCodCotacao), codCotacao);
        cdsCotacaoOferta.open();
    }

    // Types a price into an item row and posts it (the change goes into the change log).
    void postPrice(int codPro, double preco)
    {
        if (!cdsCotacao.locate(QStringLiteral("CODPRO"), codPro))
            throw Error(QStringLiteral("item %1 not in the quotation").arg(codPro));
        cdsCotacao.edit();
        cdsCotacao.setValue(QStringLiteral("PRECO"), preco);
        cdsCotacao.post();
    }

    void postOffer(int codPro, int codOferta, const QString &codProFabr, double valor)
    {
        cdsCotacaoOferta.append();
        cdsCotacaoOferta.setValue(QStringLiteral("CODCOTACAO"), kCotacao);
        cdsCotacaoOferta.setValue(QStringLiteral("CODPRO"), codPro);
        cdsCotacaoOferta.setValue(QStringLiteral("CODOFERTA"), codOferta);
        cdsCotacaoOferta.setValue(QStringLiteral("CODPROFABR"), codProFabr);
        cdsCotacaoOferta.setValue(QStringLiteral("FABRICANTE"), QStringLiteral("Mahle"));
        cdsCotacaoOferta.setValue(QStringLiteral("VALOR"), valor);
        cdsCotacaoOferta.post();
    }
};

inline QVariant storedPrice(ServerFixture &server, int codPro, int codCotacao = kCotacao)
{
    return server.scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = $1 AND CodPro = $2"),
                         {codCotacao, codPro});
}

} // namespace cotacao::faults
