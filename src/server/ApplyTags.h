#pragma once

#include "Sql.h"
#include "data/Provider.h"

#include <QByteArray>

#include <optional>

namespace cotacao::server {

// How many tagged applies are remembered per supplier at least (up to twice as many, forgotten
// in bulk): a retry comes right after its first attempt, so a short ring is enough.
inline constexpr int kTagsKeptPerSupplier = 64;

// Both run inside the transaction that applies the changes, so a tag is remembered exactly
// when its changes are committed.
std::optional<data::ApplyResult> findTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag);
void rememberTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag, const data::ApplyResult &result);

QString encodeApplyResult(const data::ApplyResult &result);
std::optional<data::ApplyResult> decodeApplyResult(const QString &text);

} // namespace cotacao::server
