#pragma once

#include "KnownTags.h"
#include "Sql.h"
#include "data/Provider.h"

#include <QByteArray>

#include <optional>

namespace cotacao::server {

// How many tagged applies are remembered per supplier at least (up to twice as many, forgotten
// in bulk): a retry comes right after its first attempt, so a short ring is enough.
inline constexpr int kTagsKeptPerSupplier = 64;

// Both run inside the transaction that applies the changes, so a tag is remembered exactly
// when its changes are committed. With the rows known, a new tag costs no look-up and the next
// Seq no query; they are kept up to date with what is written. The tag is given as the table
// holds it, in hexadecimal.
std::optional<data::ApplyResult> findTaggedResult(SqlConnection &db, int codFor, const QByteArray &hexTag,
                                                  KnownTags *known = nullptr);
void rememberTaggedResult(SqlConnection &db, int codFor, const QByteArray &hexTag, const data::ApplyResult &result,
                          KnownTags *known = nullptr);

QString encodeApplyResult(const data::ApplyResult &result);
std::optional<data::ApplyResult> decodeApplyResult(const QString &text);

} // namespace cotacao::server
