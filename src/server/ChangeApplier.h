#pragma once

#include "ChangeList.h"
#include "Providers.h"
#include "Sql.h"
#include "data/Provider.h"

#include <QByteArray>

namespace cotacao::server {

struct ApplyRequest
{
    ProviderId provider = ProviderId::Itens;
    int codFor = 0;
    int maxErrors = 0; // -1: go on whatever is refused
    ChangeList changes; // read against applyTableOf(provider)
    QByteArray tag;     // empty: not tagged
};

// Applies the changes in order inside the caller's open transaction, each under a savepoint of
// its own: a refused change leaves nothing behind; once more changes are refused than
// maxErrors allows, the rest are skipped. A tag already seen for the supplier returns the first
// result without applying anything; a new one is remembered with the result.
data::ApplyResult applyRequest(SqlConnection &db, const ApplyRequest &request);

} // namespace cotacao::server
