#include "ApplyTags.h"

#include "Schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <limits>

namespace cotacao::server {

namespace {

using data::ChangeResult;

QString table()
{
    return QLatin1String(kApplyTagTable);
}

SqlValue integer(qint64 value)
{
    SqlValue out;
    out.type = SqlValue::Type::Integer;
    out.integer = value;
    return out;
}

// The bytes must outlive the statement's run.
SqlValue text(const QByteArray &utf8)
{
    SqlValue out;
    out.type = SqlValue::Type::Text;
    out.text = utf8.constData();
    out.size = utf8.size();
    return out;
}

} // namespace

// Runs of equal results, [status, count] or [status, count, message]: an apply of thousands of
// changes that all went in is stored in a few bytes.
QString encodeApplyResult(const data::ApplyResult &result)
{
    const bool withoutMessages = std::all_of(result.results.cbegin(), result.results.cend(),
                                             [](const ChangeResult &r) { return r.message.isEmpty(); });
    if (withoutMessages) {
        // Numbers only, the usual case: written as the JSON writer would, at a tenth of its cost.
        QString text = QStringLiteral("{\"errorCount\":") + QString::number(result.errorCount)
                     + QStringLiteral(",\"runs\":[");
        for (qsizetype i = 0; i < result.results.size();) {
            const ChangeResult::Status status = result.results.at(i).status;
            qsizetype end = i + 1;
            while (end < result.results.size() && result.results.at(end).status == status)
                ++end;
            if (i > 0)
                text += u',';
            text += u'[';
            text += QString::number(int(status));
            text += u',';
            text += QString::number(qint64(end - i));
            text += u']';
            i = end;
        }
        text += QStringLiteral("]}");
        return text;
    }
    QJsonArray runs;
    for (qsizetype i = 0; i < result.results.size();) {
        const ChangeResult &first = result.results.at(i);
        qsizetype end = i + 1;
        while (end < result.results.size() && result.results.at(end).status == first.status
               && result.results.at(end).message == first.message)
            ++end;
        QJsonArray run{int(first.status), qint64(end - i)};
        if (!first.message.isEmpty())
            run.append(first.message);
        runs.append(run);
        i = end;
    }
    const QJsonObject object{{QStringLiteral("errorCount"), result.errorCount}, {QStringLiteral("runs"), runs}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

namespace {

std::optional<ChangeResult::Status> statusOf(const QJsonValue &value)
{
    const int status = value.toInt(-1);
    if (status < int(ChangeResult::Status::Applied) || status > int(ChangeResult::Status::Skipped))
        return std::nullopt;
    return ChangeResult::Status(status);
}

} // namespace

// Reads the runs, and the one entry per result that earlier versions stored.
std::optional<data::ApplyResult> decodeApplyResult(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    data::ApplyResult result;
    result.errorCount = doc.object().value(QStringLiteral("errorCount")).toInt();
    if (doc.object().contains(QStringLiteral("runs"))) {
        for (const QJsonValue &entry : doc.object().value(QStringLiteral("runs")).toArray()) {
            const QJsonArray run = entry.toArray();
            const std::optional<ChangeResult::Status> status = statusOf(run.at(0));
            const qint64 count = run.at(1).toInteger(0);
            if (!status || count < 1 || count > std::numeric_limits<int>::max() - result.results.size())
                return std::nullopt;
            result.results.insert(result.results.size(), qsizetype(count), {*status, run.at(2).toString()});
        }
        return result;
    }
    for (const QJsonValue &entry : doc.object().value(QStringLiteral("results")).toArray()) {
        const QJsonArray pair = entry.toArray();
        const std::optional<ChangeResult::Status> status = statusOf(pair.at(0));
        if (!status)
            return std::nullopt;
        result.results.append({*status, pair.at(1).toString()});
    }
    return result;
}

std::optional<data::ApplyResult> findTaggedResult(SqlConnection &db, int codFor, const QByteArray &hexTag, KnownTags *known)
{
    if (known && !known->contains(db, codFor, hexTag))
        return std::nullopt;
    // A seek on the primary key (CodFor, Tag), not a scan of the supplier's tags.
    static const QString sql = QStringLiteral("SELECT Resultado FROM %1 WHERE CodFor = $1 AND Tag = $2").arg(table());
    const SqlRows rows = db.query(sql, {codFor, QString::fromLatin1(hexTag)});
    if (rows.rows.isEmpty())
        return std::nullopt;
    return decodeApplyResult(rows.rows.first().first().toString());
}

namespace {

// Both the newest and the oldest are found on the index (CodFor, Seq). (On SQLite one INSERT ...
// SELECT max(Seq) reads the table into a temporary one first: it costs more than two statements.)
qint64 lastTagSeq(SqlConnection &db, int codFor)
{
    static const QString sql = QStringLiteral("SELECT max(Seq) FROM %1 WHERE CodFor = $1").arg(table());
    const QVariant last = db.query(sql, {codFor}).rows.first().first();
    return last.isNull() ? 0 : last.toLongLong();
}

void insertTag(SqlConnection &db, int codFor, const QByteArray &hexTag, qint64 seq, const QString &encoded)
{
    static const QString sql =
        QStringLiteral("INSERT INTO %1 (CodFor, Tag, Seq, Resultado) VALUES ($1, $2, $3, $4)").arg(table());
    const QByteArray utf8 = encoded.toUtf8();
    const std::array<SqlValue, 4> values{integer(codFor), text(hexTag), integer(seq), text(utf8)};
    db.executeValues(sql, values);
}

// PostgreSQL finds the next number inside the insert: one round trip instead of two.
qint64 insertNextTag(SqlConnection &db, int codFor, const QByteArray &hexTag, const QString &encoded)
{
    static const QString sql = QStringLiteral("INSERT INTO %1 (CodFor, Tag, Seq, Resultado) SELECT $1::integer, "
                                              "$2::varchar, COALESCE(max(Seq), 0) + 1, $3::text FROM %1 "
                                              "WHERE CodFor = $1 RETURNING Seq")
                                   .arg(table());
    return db.query(sql, {codFor, QString::fromLatin1(hexTag), encoded}).rows.first().first().toLongLong();
}

} // namespace

void rememberTaggedResult(SqlConnection &db, int codFor, const QByteArray &hexTag, const data::ApplyResult &result,
                          KnownTags *known)
{
    static const QString forgetSql = QStringLiteral("DELETE FROM %1 WHERE CodFor = $1 AND Seq <= $2").arg(table());
    const QString encoded = encodeApplyResult(result);
    qint64 seq = 0;
    if (known) {
        seq = known->lastSeq(db, codFor) + 1;
        insertTag(db, codFor, hexTag, seq, encoded);
        known->added(codFor, hexTag, seq);
    } else if (db.engine() == Engine::Postgres) {
        seq = insertNextTag(db, codFor, hexTag, encoded);
    } else {
        seq = lastTagSeq(db, codFor) + 1;
        insertTag(db, codFor, hexTag, seq, encoded);
    }
    // The old ones are forgotten in bulk, once every kTagsKeptPerSupplier applies, keeping the
    // last kTagsKeptPerSupplier: the others delete nothing and write no page for it.
    if (seq % kTagsKeptPerSupplier == 0) {
        db.execute(forgetSql, {codFor, seq - kTagsKeptPerSupplier});
        if (known)
            known->removedUpTo(codFor, seq - kTagsKeptPerSupplier);
    }
}

} // namespace cotacao::server
