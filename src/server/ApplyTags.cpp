#include "ApplyTags.h"

#include "Schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cotacao::server {

namespace {

using data::ChangeResult;

QString table()
{
    return QLatin1String(kApplyTagTable);
}

} // namespace

QString encodeApplyResult(const data::ApplyResult &result)
{
    QJsonArray results;
    for (const ChangeResult &r : result.results)
        results.append(QJsonArray{int(r.status), r.message});
    const QJsonObject object{{QStringLiteral("errorCount"), result.errorCount},
                             {QStringLiteral("results"), results}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<data::ApplyResult> decodeApplyResult(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    data::ApplyResult result;
    result.errorCount = doc.object().value(QStringLiteral("errorCount")).toInt();
    for (const QJsonValue &entry : doc.object().value(QStringLiteral("results")).toArray()) {
        const QJsonArray pair = entry.toArray();
        const int status = pair.at(0).toInt(-1);
        if (status < int(ChangeResult::Status::Applied) || status > int(ChangeResult::Status::Skipped))
            return std::nullopt;
        result.results.append({ChangeResult::Status(status), pair.at(1).toString()});
    }
    return result;
}

namespace {

// The newest Seq that findTaggedResult saw, for the rememberTaggedResult of the same request
// (applyRequest calls both on one thread, one transaction, nothing writing tags in between):
// one scan of the supplier's ring per apply instead of two.
struct LastSeen
{
    const SqlConnection *db = nullptr;
    int codFor = 0;
    QByteArray tag;
    std::optional<qint64> seq;
};
thread_local LastSeen t_lastSeen;

} // namespace

std::optional<data::ApplyResult> findTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag)
{
    static const QString sql =
        QStringLiteral("SELECT max(Seq), max(CASE WHEN Tag = $2 THEN Resultado END) FROM %1 WHERE CodFor = $1").arg(table());
    const SqlRows rows = db.query(sql, {codFor, QString::fromLatin1(tag.toHex())});
    const QVariantList &row = rows.rows.first();
    t_lastSeen = {&db, codFor, tag, row.at(0).isNull() ? std::nullopt : std::optional<qint64>(row.at(0).toLongLong())};
    if (row.at(1).isNull())
        return std::nullopt;
    return decodeApplyResult(row.at(1).toString());
}

// The ring's slots are written over in place, oldest first: one row, and so one page, per apply.
void rememberTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag, const data::ApplyResult &result)
{
    static const QString lastSql = QStringLiteral("SELECT max(Seq) FROM %1 WHERE CodFor = $1").arg(table());
    static const QString updateSql =
        QStringLiteral("UPDATE %1 SET Seq = $3, Tag = $4, Resultado = $5 WHERE CodFor = $1 AND Slot = $2").arg(table());
    static const QString insertSql =
        QStringLiteral("INSERT INTO %1 (CodFor, Slot, Seq, Tag, Resultado) VALUES ($1, $2, $3, $4, $5)").arg(table());
    std::optional<qint64> last;
    if (t_lastSeen.db == &db && t_lastSeen.codFor == codFor && t_lastSeen.tag == tag) {
        last = t_lastSeen.seq;
    } else {
        const QVariant max = db.query(lastSql, {codFor}).rows.first().first();
        if (!max.isNull())
            last = max.toLongLong();
    }
    t_lastSeen = {};
    const qint64 seq = last ? *last + 1 : 1;
    const QVariantList params{codFor, seq % kTagsKeptPerSupplier, seq, QString::fromLatin1(tag.toHex()),
                              encodeApplyResult(result)};
    // Until the supplier's ring is full, the slot is new.
    if (db.execute(updateSql, params) == 0)
        db.execute(insertSql, params);
}

} // namespace cotacao::server
