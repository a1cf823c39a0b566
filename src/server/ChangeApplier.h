#pragma once

#include "ApplyTable.h"
#include "Providers.h"
#include "Sql.h"
#include "data/Provider.h"

#include <QByteArray>
#include <QSet>

#include <utility>

namespace cotacao::server {

struct ApplyRequest
{
    ProviderId provider = ProviderId::Itens;
    int codFor = 0;
    int maxErrors = 0;         // -1: go on whatever is refused
    ChangeList changes;        // read against applyTableOf(provider)
    QByteArray tag;            // empty: not tagged
    qint64 maxReplyBytes = -1; // the reply must fit in these bytes, else nothing is applied; -1: no bound
};

// The quotations (supplier, quotation) found owned and open in the transaction under way, for
// the requests that follow in it. Only where nothing the applies write can close a quotation
// or change its supplier, and no one else writes before the commit: SQLite's writer, in a
// database without triggers.
using OpenQuotations = QSet<std::pair<int, int>>;

// Applies the changes in order inside the caller's open transaction, each under a savepoint of
// its own: a refused change leaves nothing behind; once more changes are refused than
// maxErrors allows, the rest are skipped. A tag already seen for the supplier returns the first
// result without applying anything; a new one is remembered with the result. A result whose
// reply would pass maxReplyBytes throws Refusal before the tag is remembered, so that the
// caller rolls the apply back: an error reply always means nothing was stored.
data::ApplyResult applyRequest(SqlConnection &db, const ApplyRequest &request, OpenQuotations *open = nullptr);

} // namespace cotacao::server
