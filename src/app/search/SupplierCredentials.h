#pragma once

#include <QString>
#include <QVariant>

// How the search window turns the client's stored CNPJ and password into what the server
// knows: the digits the listing names, the transformed password it lists.
namespace cotacao::app::search {

// The stored CNPJ ("99.999.999/9999-99") without its dots, slash and dash.
QString cnpjDigits(const QString &storedCnpj);

// The supplier's password, transformed, against the SENHA the server listed (exact, case
// and all). A missing SENHA never matches.
bool senhaConfere(const QString &senhaCliente, const QVariant &senhaListada);

} // namespace cotacao::app::search
