#pragma once

#include <QString>
#include <QVariant>

// The command texts that the search window sends to dspConsultas, built from fixed pieces and
// values. Every text value goes in as a quoted literal; codes go in as their decimal text.
namespace cotacao::app::search {

// 'text' with every single quote inside doubled.
QString quotedText(const QString &text);

// The stored CNPJ ("99.999.999/9999-99") without its dots, slash and dash.
QString cnpjDigits(const QString &storedCnpj);

QString companyQuery();
// For a server with exactly one company in Config: that company's name goes into every row.
QString singleCompanyListing(const QString &empresa, const QString &cnpj);
// For a server with none or several: each row names the company that published it.
QString multiCompanyListing(const QString &cnpj);

QString itemCountQuery(int codCotacao);
QString purchaseOrderSource(int codCotacao);
QString purchaseListSource(int codCotacao);
QString similarProductsQuery(int codCotacao);

// The supplier's password, transformed, against the SENHA the server listed (exact, case
// and all). A missing SENHA never matches.
bool senhaConfere(const QString &senhaCliente, const QVariant &senhaListada);

} // namespace cotacao::app::search
