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

std::optional<data::ApplyResult> findTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag)
{
    static const QString sql = QStringLiteral("SELECT Resultado FROM %1 WHERE CodFor = $1 AND Tag = $2").arg(table());
    const SqlRows rows = db.query(sql, {codFor, QString::fromLatin1(tag.toHex())});
    if (rows.rows.isEmpty())
        return std::nullopt;
    return decodeApplyResult(rows.rows.first().first().toString());
}

// The ring's slots are written over in place, oldest first: one row, and so one page, per apply.
void rememberTaggedResult(SqlConnection &db, int codFor, const QByteArray &tag, const data::ApplyResult &result)
{
    static const QString lastSql = QStringLiteral("SELECT max(Seq) FROM %1 WHERE CodFor = $1").arg(table());
    static const QString storeSql =
        QStringLiteral("INSERT INTO %1 (CodFor, Slot, Seq, Tag, Resultado) VALUES ($1, $2, $3, $4, $5) "
                       "ON CONFLICT (CodFor, Slot) DO UPDATE SET Seq = excluded.Seq, Tag = excluded.Tag, "
                       "Resultado = excluded.Resultado")
            .arg(table());
    const SqlRows last = db.query(lastSql, {codFor});
    const qint64 seq = last.rows.first().first().isNull() ? 1 : last.rows.first().first().toLongLong() + 1;
    db.execute(storeSql, {codFor, seq % kTagsKeptPerSupplier, seq, QString::fromLatin1(tag.toHex()),
                          encodeApplyResult(result)});
}

} // namespace cotacao::server
