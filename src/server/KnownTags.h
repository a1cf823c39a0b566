#pragma once

#include "Sql.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <map>

namespace cotacao::server {

// The tag table's rows of each supplier as the SQLite writer last read or wrote them, so that
// a tag not among them is new without a look-up and the next Seq is known. Only for a writer
// that no one else writes beside, and forgotten whenever a rollback may have undone a row it
// holds: it must always be what the table holds in the transaction under way.
class KnownTags final
{
public:
    bool contains(SqlConnection &db, int codFor, const QByteArray &hexTag);
    qint64 lastSeq(SqlConnection &db, int codFor); // 0 when the supplier has none
    void added(int codFor, const QByteArray &hexTag, qint64 seq);
    void removedUpTo(int codFor, qint64 seq);
    void forget() { m_suppliers.clear(); }

private:
    struct Supplier
    {
        std::map<qint64, QByteArray> bySeq;
        QSet<QByteArray> tags;
    };
    Supplier &of(SqlConnection &db, int codFor); // read from the table the first time

    QHash<int, Supplier> m_suppliers;
};

} // namespace cotacao::server
