// The server answers getRecords from raw cells (SqliteConnection::readRaw, replyFromRows /
// replyWithFields) instead of the packet of QVariants (readRows, packetFromRows /
// packetWithFields, encodeCbor). Every result shape must give the very same reply bytes, the
// same refusals and the same limit both ways.
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"
#include "server/Packets.h"
#include "server/Providers.h"
#include "server/RawRows.h"
#include "server/SqliteConnection.h"

#include <QTest>

#include <sqlite3.h>

#include <memory>

using namespace cotacao;
using server::RawRows;
using server::SqliteConnection;
using server::SqlRows;

namespace {

// Ties sqlite3_finalize to unique_ptr. Statements are locals of the tests, so they're finalized
// before init replaces the connection; SQLite won't fully close a connection that still has
// statements.
struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Goes straight to SQLite, past the statements the connection keeps for itself, so the caller gets
// one prepared against the current schema.
Statement prepare(SqliteConnection &db, const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    const QByteArray text = sql.toUtf8();
    // The length is the UTF-8 byte count, which differs from the QString's length as soon as the
    // SQL holds an accented letter. A bad query is a mistake in the test itself, so it aborts the
    // run instead of counting as an outcome.
    if (sqlite3_prepare_v2(db.handle(), text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK)
        qFatal("prepare: %s", sqlite3_errmsg(db.handle()));
    return Statement(statement);
}

// The reply's bytes, or the message it was refused with.
template<typename Fn>
QByteArray outcome(Fn &&fn)
{
    // Turning a refusal into bytes lets one comparison cover both cases: equal replies, equal
    // refusals, or a mismatch when only one way refuses. Exceptions that aren't an Error pass
    // through and fail the test.
    try {
        return fn();
    } catch (const Error &error) {
        return "refused: " + error.message().toUtf8();
    }
}

// The reference side. Without fields the reply takes its columns from the rows; with them the
// values are converted to the given definitions.
QByteArray generalReply(const SqlRows &rows, const QList<data::FieldDef> *fields)
{
    return outcome([&] {
        protocol::GetRecordsReply reply;
        // The id is part of the encoded bytes, so it must equal the one rawReply passes.
        reply.id = 77;
        reply.packet = fields ? server::packetWithFields(rows, *fields) : server::packetFromRows(rows);
        return protocol::encodeCbor(reply);
    });
}

QByteArray rawReply(const RawRows &rows, const QList<data::FieldDef> *fields)
{
    return outcome([&] { return fields ? server::replyWithFields(77, rows, *fields) : server::replyFromRows(77, rows); });
}

} // namespace

class RawRowsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees tables or
    // kept statements left by another.
    void init();
    void sameReplyBothWays_data();
    void sameReplyBothWays();
    void fixedFieldsConvertTheSameWay_data();
    void fixedFieldsConvertTheSameWay();
    void sameLimit();
    void keptColumnsFollowTheSchema();

private:
    std::unique_ptr<SqliteConnection> m_db;
};

void RawRowsTest::init()
{
    // A :memory: database belongs to its connection alone, so a new connection means an empty
    // database.
    m_db = std::make_unique<SqliteConnection>(QStringLiteral(":memory:"), SqliteConnection::Mode::ReadWriteCreate);
    // The rows mix NULLs, empty text, both 32-bit integer limits and multi-byte text. Column
    // affinity matters: the 2 put into R is stored as 2.0, N keeps 10 as an integer and 2.5 as a
    // float, and the untyped U keeps each value as given.
    m_db->executeScript(QStringLiteral(
        "CREATE TABLE T (I INTEGER, R REAL, S VARCHAR(10), X TEXT, N NUMERIC, B BLOB, U);"
        "INSERT INTO T VALUES (1, 1.5, 'abc', 'Descrição €', 10, X'00FF', 'solto');"
        "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
        "INSERT INTO T VALUES (-2147483648, -0.0, '', '', 2.5, X'', 7);"
        "INSERT INTO T VALUES (2147483647, 1e300, 'x', '😀 日本語', 3, X'C3A9', 1.25);"
        "INSERT INTO T VALUES (5, 2, 'tab\tnl\n', 'aspas \" e ''', -4, NULL, 'z');"
        "INSERT INTO T VALUES (6, 3, 'ação', 'Descrição do produto número 12 — ação, Œuvre ™ ü', 0, NULL, '');"));
}

void RawRowsTest::sameReplyBothWays_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("declared columns") << QStringLiteral("SELECT I, R, S, X, N FROM T");
    QTest::newRow("zero rows") << QStringLiteral("SELECT I, R, S, X FROM T WHERE 0");
    QTest::newRow("only nulls") << QStringLiteral("SELECT NULL AS A, I FROM T WHERE I IS NULL");
    QTest::newRow("expressions") << QStringLiteral("SELECT 1 AS Um, 2.5 AS Dois, 'três' AS Tres, I + 1, I * 1.0 FROM T");
    QTest::newRow("integer then text in one column")
        << QStringLiteral("SELECT CASE WHEN I = 1 THEN 'um' ELSE I END AS V FROM T");
    QTest::newRow("integer then float") << QStringLiteral("SELECT CASE WHEN I = 1 THEN 0.5 ELSE I END AS V FROM T");
    // Multiplying the 32-bit limits by 4294967296 stays within 64 bits: 2147483647 gives
    // 9223372032559808512, and -2147483648 gives exactly the lowest 64-bit integer.
    QTest::newRow("integer beyond 32 bits") << QStringLiteral("SELECT I, I * 4294967296 AS Grande FROM T");
    QTest::newRow("float in a declared integer column")
        << QStringLiteral("SELECT CAST(I AS INTEGER) AS I, CASE WHEN I = 5 THEN 5.5 ELSE I END AS V FROM T");
    QTest::newRow("untyped column of every kind") << QStringLiteral("SELECT U FROM T");
    QTest::newRow("blobs, valid and not UTF-8") << QStringLiteral("SELECT B, CAST(B AS TEXT) AS BT FROM T");
    // The raw way starts from the cell's bytes and the general way from a QString already decoded,
    // so malformed text is where the two could part.
    QTest::newRow("invalid UTF-8 text") << QStringLiteral(
        "SELECT CAST(X'61C0FF62' AS TEXT) AS Ruim, CAST(X'EDA080' AS TEXT) AS Metade");
    // One mark opens its cell and another follows a letter, because a decoder may treat a leading
    // mark differently from one inside the text.
    QTest::newRow("byte order mark and noncharacter")
        << QStringLiteral("SELECT CAST(X'EFBBBF616263' AS TEXT) AS Bom, CAST(X'EFBFBE' AS TEXT) AS Nao, "
                          "'a' || CAST(X'EFBBBF' AS TEXT) AS Meio");
    QTest::newRow("huge and empty text") << QStringLiteral(
        "SELECT printf('%.*c', 200000, 'x') AS Enorme, '' AS Vazio FROM T");
    // The literal 1e999 is beyond the range of a double, so SQLite reads it as infinity.
    QTest::newRow("infinite float") << QStringLiteral("SELECT 1e999 AS Inf, R FROM T");
    QTest::newRow("infinite in a text column")
        << QStringLiteral("SELECT CASE WHEN I = 1 THEN 'a' ELSE 1e999 END AS V FROM T");
    QTest::newRow("repeated and empty names") << QStringLiteral("SELECT I, I, I AS i, 1 AS \"\" FROM T");
    QString many = QStringLiteral("SELECT ");
    // Each turn adds two columns, 240 in all. Turn 0 adds "I + 0 AS C0, X AS T0" and turn 1 adds
    // ", I + 1 AS C1, X AS T1"; the empty first argument keeps a comma from following SELECT.
    for (int c = 0; c < 120; ++c)
        many += QStringLiteral("%1I + %2 AS C%2, X AS T%2").arg(c ? QStringLiteral(", ") : QString()).arg(c);
    QTest::newRow("many columns") << many + QStringLiteral(" FROM T");
    QTest::newRow("many rows") << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                                 "i < 3000) SELECT i, i * 0.5, 'linha ' || i, NULL FROM n");
}

void RawRowsTest::sameReplyBothWays()
{
    QFETCH(QString, sql);
    const Statement statement = prepare(*m_db, sql);
    const SqlRows rows = SqliteConnection::readRows(statement.get());
    // Reads the same statement a second time, which works only if readRows left it ready to run
    // again from the first row.
    const RawRows raw = SqliteConnection::readRaw(statement.get());
    QCOMPARE(raw.rowCount, rows.rows.size());
    const QByteArray general = generalReply(rows, nullptr);
    QCOMPARE(rawReply(raw, nullptr), general);
    // PostgreSQL's rows reach the same writer through rawFromRows.
    QCOMPARE(rawReply(server::rawFromRows(rows), nullptr), general);
    // Equal bytes could still be equally malformed, so the reply is decoded once as well. A
    // refusal is plain text and not CBOR, so it's left out.
    if (!general.startsWith("refused"))
        QVERIFY(protocol::decodeGetRecordsReply(QCborValue::fromCbor(general).toMap()).packet.rows.size()
                == rows.rows.size());
}

void RawRowsTest::fixedFieldsConvertTheSameWay_data()
{
    QTest::addColumn<QString>("sql");
    // The items provider's nine fields over columns of every kind.
    QTest::newRow("as stored") << QStringLiteral("SELECT I, I, I, R, X, S, X, S, S FROM T");
    // Text with spaces, letters or a decimal comma lands in number fields and numbers land in text
    // fields, so both ways must agree on each conversion and on what can't be converted.
    QTest::newRow("text in numbers") << QStringLiteral("SELECT '12', ' 7 ', 'abc', '2,5', 1, 2, 3, 4.5, NULL FROM T");
    // The condition drops the row with 1e300 and also the one where R is NULL, since a comparison
    // with NULL isn't true.
    QTest::newRow("floats in integers") << QStringLiteral("SELECT R, 2.9, -2.9, 3, X, S, X, S, S FROM T WHERE R < 1e10");
    // For I = 1 the first column is 4294967299, whose low 32 bits are 3. Cutting to 32 bits would
    // give a plausible 3, so a difference in how the two ways narrow the value would show.
    QTest::newRow("wide integers") << QStringLiteral(
        "SELECT I * 4294967296 + 3, 1, 1, I * 4294967296, 1, 1, 1, 1, 1 FROM T");
    QTest::newRow("infinite price") << QStringLiteral("SELECT I, I, I, 1e999, X, S, X, S, S FROM T");
    // Two columns against nine fields, and the next case eleven: whether that gives a reply or a
    // refusal, it must be the same both ways.
    QTest::newRow("fewer columns") << QStringLiteral("SELECT I, I FROM T");
    QTest::newRow("more columns") << QStringLiteral("SELECT I, I, I, R, X, S, X, S, S, X, X FROM T");
}

void RawRowsTest::fixedFieldsConvertTheSameWay()
{
    QFETCH(QString, sql);
    const Statement statement = prepare(*m_db, sql);
    const SqlRows rows = SqliteConnection::readRows(statement.get());
    const RawRows raw = SqliteConnection::readRaw(statement.get());
    const QList<data::FieldDef> &fields = server::itemFields();
    const QByteArray general = generalReply(rows, &fields);
    QCOMPARE(rawReply(raw, &fields), general);
    QCOMPARE(rawReply(server::rawFromRows(rows), &fields), general);
}

// The result limit stops both readers at the same row, with the same error.
void RawRowsTest::sameLimit()
{
    const Statement statement = prepare(*m_db, QStringLiteral("SELECT I, X, S FROM T"));
    const SqlRows all = SqliteConnection::readRows(statement.get());
    QCOMPARE(all.rows.size(), 6);
    // Steps through small limits one at a time to meet the points where one more value no longer
    // fits. The same statement serves throughout, so each reader must also reset it when it stops
    // with an error.
    for (qint64 limit = 0; limit < 200; ++limit) {
        QString generalError;
        QString rawError;
        try {
            SqliteConnection::readRows(statement.get(), limit);
        } catch (const server::SqlError &error) {
            QCOMPARE(error.kind(), server::SqlError::Kind::TooLarge);
            generalError = error.message();
        }
        try {
            SqliteConnection::readRaw(statement.get(), limit);
        } catch (const server::SqlError &error) {
            QCOMPARE(error.kind(), server::SqlError::Kind::TooLarge);
            rawError = error.message();
        }
        // Both stay empty when neither reader was stopped. If just one was, its message is
        // compared with an empty string and the test fails.
        QCOMPARE(rawError, generalError);
    }
    // And the statement is left ready for the next use.
    QCOMPARE(SqliteConnection::readRaw(statement.get()).rowCount, all.rows.size());
}

// The connection keeps each statement's column names and types; a schema change that makes SQLite
// prepare the statement again must show in them, as in a statement prepared anew.
void RawRowsTest::keptColumnsFollowTheSchema()
{
    const QString sql = QStringLiteral("SELECT * FROM H");
    // The changes build on each other: columns A, B, then A, B, C, then Z, B, C. The last step
    // returns to the first names with other types, so a check on names alone would miss stale
    // types.
    const QStringList schemas{QStringLiteral("CREATE TABLE H (A INTEGER, B VARCHAR(5))"),
                              QStringLiteral("ALTER TABLE H ADD COLUMN C TEXT(12)"),
                              QStringLiteral("ALTER TABLE H RENAME COLUMN A TO Z"),
                              QStringLiteral("DROP TABLE H; CREATE TABLE H (A REAL, B CHAR(7))")};
    for (const QString &schema : schemas) {
        m_db->executeScript(schema);
        // Names only B, the one column present under all four schemas.
        m_db->executeScript(QStringLiteral("INSERT INTO H (B) VALUES ('x')"));
        // Runs each reader twice, so the later runs can meet kept columns, and the next schema
        // change finds a statement already in use.
        for (int run = 0; run < 2; ++run) {
            m_db->query(sql);
            m_db->queryRaw(sql);
        }
        // The yardstick: prepared after the change and outside the connection, so it can't carry
        // old columns.
        const Statement statement = prepare(*m_db, sql);
        const SqlRows fresh = SqliteConnection::readRows(statement.get());
        const SqlRows kept = m_db->query(sql);
        const RawRows keptRaw = m_db->queryRaw(sql);
        QCOMPARE(kept.columns, fresh.columns);
        QCOMPARE(keptRaw.columns, fresh.columns);
        QCOMPARE(kept.rows, fresh.rows);
        QCOMPARE(kept.types.size(), fresh.types.size());
        for (qsizetype c = 0; c < fresh.types.size(); ++c) {
            QCOMPARE(kept.types.at(c).type, fresh.types.at(c).type);
            QCOMPARE(kept.types.at(c).size, fresh.types.at(c).size);
            QCOMPARE(keptRaw.types.at(c).type, fresh.types.at(c).type);
            QCOMPARE(keptRaw.types.at(c).size, fresh.types.at(c).size);
        }
    }
}

QTEST_GUILESS_MAIN(RawRowsTest)
#include "test_raw_rows.moc"
