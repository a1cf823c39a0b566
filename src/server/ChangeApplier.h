#pragma once

#include "ApplyTable.h"
#include "KnownTags.h"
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

// What SQLite's writer remembers of the database from one request to the next, across its
// transactions: the quotations (supplier, quotation) found owned and open, and the tag table's
// rows. Only while nothing the applies write can close a quotation or change its supplier (no
// triggers in the database) and no one else has written the file since (PRAGMA data_version).
struct WriterMemory
{
    QSet<std::pair<int, int>> openQuotations;
    KnownTags tags;

    void forget()
    {
        openQuotations.clear();
        tags.forget();
    }
};

// Applies the changes in order inside the caller's open transaction, each under a savepoint of
// its own: a refused change leaves nothing behind; once more changes are refused than
// maxErrors allows, the rest are skipped. A tag already seen for the supplier returns the first
// result without applying anything; a new one is remembered with the result. A result whose
// reply would pass maxReplyBytes throws Refusal before the tag is remembered, so that the
// caller rolls the apply back: an error reply always means nothing was stored.
data::ApplyResult applyRequest(SqlConnection &db, const ApplyRequest &request, WriterMemory *memory = nullptr);

} // namespace cotacao::server
