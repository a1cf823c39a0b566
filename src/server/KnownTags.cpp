/*
 * Keeps a copy in memory of each supplier's tag rows, loaded by one query at the first contains()
 * or lastSeq(). added() and removedUpTo() change that copy alone, not the table, so they must go
 * along with the writer's own inserts and deletes.
 */
#include "KnownTags.h"

#include "Schema.h"

namespace cotacao::server {

KnownTags::Supplier &KnownTags::of(SqlConnection &db, int codFor)
{
    const auto known = m_suppliers.find(codFor);
    if (known != m_suppliers.end())
        return *known;
    static const QString sql =
        QStringLiteral("SELECT Seq, Tag FROM %1 WHERE CodFor = $1").arg(QLatin1String(kApplyTagTable));
    Supplier supplier;
    for (const QVariantList &row : db.query(sql, {codFor}).rows) {
        const QByteArray tag = row.at(1).toString().toLatin1();
        supplier.bySeq.emplace(row.at(0).toLongLong(), tag);
        supplier.tags.insert(tag);
    }
    // The reference points into the hash, so use it before another supplier is inserted.
    return *m_suppliers.insert(codFor, std::move(supplier));
}

bool KnownTags::contains(SqlConnection &db, int codFor, const QByteArray &hexTag)
{
    return of(db, codFor).tags.contains(hexTag);
}

qint64 KnownTags::lastSeq(SqlConnection &db, int codFor)
{
    const Supplier &supplier = of(db, codFor);
    return supplier.bySeq.empty() ? 0 : supplier.bySeq.rbegin()->first;
}

void KnownTags::added(int codFor, const QByteArray &hexTag, qint64 seq)
{
    // A supplier not read yet is read with the row when its turn comes.
    const auto known = m_suppliers.find(codFor);
    if (known == m_suppliers.end())
        return;
    known->bySeq.emplace(seq, hexTag);
    known->tags.insert(hexTag);
}

void KnownTags::removedUpTo(int codFor, qint64 seq)
{
    const auto known = m_suppliers.find(codFor);
    if (known == m_suppliers.end())
        return;
    auto &bySeq = known->bySeq;
    // Rows go in Seq order, so the loop ends at the first one above seq: with 3, 5 and 9, seq 5
    // drops 3 and 5. The tag is removed before erase() destroys it.
    for (auto row = bySeq.begin(); row != bySeq.end() && row->first <= seq; row = bySeq.erase(row))
        known->tags.remove(row->second);
}

} // namespace cotacao::server
