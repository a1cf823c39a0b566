/*
 * Stores the changes of each request as one SQLite row and later writes the server's answers into
 * that row. record() inserts a part as waiting and marks older waiting changes of the same rows as
 * replaced; settle() or settleChange() moves it on, and read() turns rows back into entries.
 * Situacao sums up a part while Resultados holds the state of each change, so the two are written
 * together. Answers given to settleLater() sit in m_settling, and record(), settleChange() and the
 * reads write them out before they look at what waits. flush() syncs through a descriptor the
 * first record() opens; before that it does nothing.
 */
#include "Journal.h"

#include "ChangeEntries.h"

#include <QCborArray>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cotacao::app::journal {

namespace {

// A change's state as stored; a replaced change was followed by a newer one of the same row.
enum class Stored : qint64 { Waiting = 0, Confirmed = 1, Refused = 2, Replaced = 3 };
// A part's row: waiting while any of its changes waits.
constexpr int kPartWaiting = 0;
// These numbers and those of Stored are kept in the file, and the SQL below spells waiting as a
// literal 0 in its queries and its index, so none of them can change alone.
constexpr int kPartSettled = 1;
// A part's changes up to this size stay in its row: a posted price is one row written.
constexpr qsizetype kInlineChanges = 2048;

// One change's state within its part. The default, waiting without a message, also fills the
// places for which statesOf() finds nothing stored.
struct ChangeState
{
    Stored state = Stored::Waiting;
    QString message;
};

// The file is created before SQLite opens it, with the user's rights only; SQLite gives its
// -wal and -shm files the same rights.
QString preparedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw JournalError(QStringLiteral("a pasta do diário não pôde ser criada"));
    // WriteOnly would empty an existing journal, so the file is opened here only when it is
    // missing; close() on a file left unopened does nothing.
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        throw JournalError(QStringLiteral("a pasta do diário não permite gravar"));
    file.close();
    // Set at every opening, so a file whose rights were widened meanwhile goes back to the owner's
    // alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// One second past the epoch becomes 1000. An invalid time becomes NULL, which Postado refuses (NOT
// NULL) and Confirmado takes.
QVariant timeValue(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant();
}

// The way back from timeValue(): NULL gives an invalid time, a number a UTC one.
QDateTime timeOf(const JournalStatement &statement, int column)
{
    return statement.isNull(column) ? QDateTime() : QDateTime::fromMSecsSinceEpoch(statement.integer(column), Qt::UTC);
}

// Skipping empty parts makes an empty text give no tags, which is how a part recorded without a
// tag reads back.
QByteArrayList tagsOf(const QString &text)
{
    QByteArrayList tags;
    for (const QString &hex : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        tags.append(QByteArray::fromHex(hex.toLatin1()));
    return tags;
}

// Tags of the bytes 0A FF and 01 become "0aff 01". Hex has no spaces, so the separator cannot
// occur inside a tag.
QString tagsText(const QByteArrayList &tags)
{
    QStringList hex;
    for (const QByteArray &tag : tags)
        hex.append(QString::fromLatin1(tag.toHex()));
    return hex.join(QLatin1Char(' '));
}

// Keeps the order of first arrival and drops repeats, so a tag shared by several replaced parts is
// listed once.
void addTag(QByteArrayList &tags, const QByteArray &tag)
{
    if (!tag.isEmpty() && !tags.contains(tag))
        tags.append(tag);
}

// A part's answers are stored only when they differ: none stored means all waiting (a waiting
// part) or all confirmed (a settled one).
QList<ChangeState> statesOf(const QByteArray &stored, qsizetype count, int partState)
{
    if (stored.isEmpty())
        return QList<ChangeState>(count, {partState == kPartSettled ? Stored::Confirmed : Stored::Waiting, {}});
    QList<ChangeState> states;
    const QCborArray array = QCborValue::fromCbor(stored).toArray();
    for (const QCborValue &one : array) {
        const QCborArray pair = one.toArray();
        states.append({Stored(pair.at(0).toInteger()), pair.at(1).toString()});
    }
    // The result has one state per change whatever was stored, so callers may index it by change:
    // two states stored for three changes leave the third waiting, and surplus ones are cut.
    states.resize(count);
    return states;
}

// One pair per change, state number then message; a refusal with text "x" is [2, "x"]. An empty
// message is stored as undefined, which statesOf() reads back as an empty string.
QByteArray storedStates(const QList<ChangeState> &states)
{
    QCborArray array;
    for (const ChangeState &state : states)
        array.append(QCborArray{qint64(state.state), state.message.isEmpty() ? QCborValue() : state.message});
    return QCborValue(array).toCbor();
}

// Confirmed with waiting gives 0, refused with replaced gives 1: a replaced change expects no
// answer of its own and does not hold the part open.
int partStateOf(const QList<ChangeState> &states)
{
    for (const ChangeState &state : states) {
        if (state.state == Stored::Waiting)
            return kPartWaiting;
    }
    return kPartSettled;
}

// Decides whether the states can be left out of the row; one refused or replaced change is enough
// to need them stored.
bool allConfirmed(const QList<ChangeState> &states)
{
    return std::all_of(states.cbegin(), states.cend(),
                       [](const ChangeState &state) { return state.state == Stored::Confirmed; });
}

// A skipped change got no answer, so it falls through to waiting and can still be settled or
// replaced later.
ChangeState stateOf(const data::ChangeResult &result)
{
    switch (result.status) {
    case data::ChangeResult::Status::Applied:
        return {Stored::Confirmed, {}};
    case data::ChangeResult::Status::Refused:
        return {Stored::Refused, result.message};
    case data::ChangeResult::Status::Skipped:
        break;
    }
    return {Stored::Waiting, {}};
}

// A part's answers, through the prepared settle statement.
void writeStates(JournalStatement &update, qint64 part, const QList<ChangeState> &states, const QDateTime &at)
{
    // Confirmado is one time for the whole part, that of the latest answer written, even while
    // some of its changes still wait.
    update.bind(1, part);
    update.bind(2, partStateOf(states));
    update.bind(3, timeValue(at));
    // NULL here together with Situacao 1 is what statesOf() reads as all confirmed, so both must
    // come from the same states.
    update.bind(4, allConfirmed(states) ? QVariant() : QVariant(storedStates(states)));
    update.run();
}

using RowKey = QPair<int, int>; // product, offer (0 for an item)

// Offer 3 of product 12 gives (12, 3), the item itself (12, 0). Only parts with the same Ofertas
// are compared, so an item is not matched against an offer.
RowKey rowOf(const JournalEntry &entry)
{
    return {entry.codPro, entry.codOferta.value_or(0)};
}

} // namespace

// The order matters: the file gets its rights before SQLite opens it, and the tables must exist
// before the statements that name them are prepared.
Journal::Journal(const QString &path)
    : m_path(path)
    , m_db(preparedFile(path))
{
    // Set outside a transaction, since SQLite cannot switch to WAL within one. flush() relies on
    // this mode: it syncs the -wal file, where commits are written.
    m_db.exec("PRAGMA journal_mode=WAL");
    // Commits reach the file, not the disk: flush() forces a recorded part there, and a
    // confirmation lost with a power cut only leaves its part waiting, which the next opening
    // finds already stored on the server.
    m_db.exec("PRAGMA synchronous=NORMAL");
    createSchema();
    m_anyWaiting = std::make_unique<JournalStatement>(
        m_db, "SELECT 1 FROM Envio WHERE Cnpj = ?1 AND CodCotacao = ?2 AND Situacao = 0 AND Endereco = ?3"
              " AND Ofertas = ?4 LIMIT 1");
    m_insert = std::make_unique<JournalStatement>(
        m_db, "INSERT INTO Envio (Endereco, Cnpj, CodCotacao, Ofertas, Etiquetas, Postado, Situacao, Alteracoes)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)");
    m_insertChanges = std::make_unique<JournalStatement>(m_db,
                                                         "INSERT INTO EnvioAlteracoes (Id, Alteracoes) VALUES (?1, ?2)");
    m_settle = std::make_unique<JournalStatement>(
        m_db, "UPDATE Envio SET Situacao = ?2, Confirmado = ?3, Resultados = ?4 WHERE Id = ?1");
}

// An exception leaving a destructor would end the program, so a failed write of the held answers
// is dropped here.
Journal::~Journal()
{
    try {
        writeSettled();
    } catch (const JournalError &) {
        // Left waiting: the next opening finds them stored on the server.
    }
    if (m_wal >= 0)
        ::close(m_wal);
}

// Runs at every opening and leaves existing tables as they are, so a column added to this text
// would not reach a journal already created. The transaction makes two programs opening at once
// take turns.
void Journal::createSchema()
{
    JournalTransaction transaction(m_db);
    m_db.exec("CREATE TABLE IF NOT EXISTS Envio ("
              " Id INTEGER PRIMARY KEY,"
              " Endereco TEXT NOT NULL,"
              " Cnpj TEXT NOT NULL,"
              " CodCotacao INTEGER NOT NULL,"
              " Ofertas INTEGER NOT NULL,"  // 1: the offers' changes, 0: the items'
              " Etiquetas TEXT NOT NULL,"   // the apply tags, hex, oldest first
              " Postado INTEGER NOT NULL,"  // ms since the epoch, UTC
              " Situacao INTEGER NOT NULL," // 0 while any change waits
              " Confirmado INTEGER,"        // when the server's reply came
              " Resultados BLOB,"           // per change, unless all wait or all were confirmed
              " Alteracoes BLOB)");         // the changes sent, as encodeChanges() stores them
    // A large part's changes in a table of their own: settling it rewrites its small row, not the
    // thousands of changes a first opening sends.
    m_db.exec("CREATE TABLE IF NOT EXISTS EnvioAlteracoes (Id INTEGER PRIMARY KEY, Alteracoes BLOB NOT NULL)");
    // Settling a part takes it out of this one.
    m_db.exec("CREATE INDEX IF NOT EXISTS EnvioAguardando ON Envio (Cnpj, CodCotacao) WHERE Situacao = 0");
    transaction.commit();
}

qint64 Journal::record(const JournalPart &part)
{
    qint64 id = 0;
    // A price posted as it should go, nothing of the quotation waiting: one INSERT.
    if (m_settling.isEmpty() && !anyWaiting(part) && part.changes.size() <= kInlineChanges) {
        id = insert(part, {part.tag});
    } else {
        // The answers written, the changes replaced and the new row go in together: a failure in
        // between must not leave old changes replaced with no newer one recorded.
        JournalTransaction transaction(m_db);
        // First, so that a change whose answer is already held here is not taken for a waiting one
        // and replaced.
        writeSettledHere();
        // The older tags come before the part's own, which keeps the list oldest first.
        QByteArrayList tags = takeOverWaiting(part);
        addTag(tags, part.tag);
        id = insert(part, tags);
        transaction.commit();
    }
    openWal();
    return id;
}

// Asks whether a waiting part exists for the same server, quotation and kind, without looking at
// which rows it changes. LIMIT 1 stops at the first.
bool Journal::anyWaiting(const JournalPart &part)
{
    JournalStatement &select = *m_anyWaiting;
    select.bind(1, part.client.cnpj);
    select.bind(2, part.codCotacao);
    select.bind(3, part.client.endereco);
    select.bind(4, part.offers ? 1 : 0);
    const bool found = select.step();
    // After a found row the statement is still open; resetting it ends the read and lets the next
    // call bind again.
    select.reset();
    return found;
}

// Needs a transaction around it when the changes exceed kInlineChanges, because they then take a
// second INSERT; record() sees to that.
qint64 Journal::insert(const JournalPart &part, const QByteArrayList &tags)
{
    JournalStatement &insert = *m_insert;
    insert.bind(1, part.client.endereco);
    insert.bind(2, part.client.cnpj);
    insert.bind(3, part.codCotacao);
    insert.bind(4, part.offers ? 1 : 0);
    insert.bind(5, tagsText(tags));
    insert.bind(6, timeValue(part.postedAt));
    // 2048 bytes stay in the row and 2049 go to EnvioAlteracoes under the same Id. The NULL left
    // in the row is what makes COALESCE in the queries pick the other table.
    const bool inRow = part.changes.size() <= kInlineChanges;
    insert.bind(7, inRow ? QVariant(part.changes) : QVariant());
    insert.run();
    const qint64 id = m_db.lastInsertId();
    if (inRow)
        return id;
    JournalStatement &changes = *m_insertChanges;
    changes.bind(1, id);
    changes.bind(2, part.changes);
    changes.run();
    return id;
}

// The waiting changes of the rows the part changes again are replaced; a part left with nothing
// but replaced changes goes. Returns the tags those changes went under.
QByteArrayList Journal::takeOverWaiting(const JournalPart &part)
{
    if (!anyWaiting(part))
        return {};
    QSet<RowKey> rows;
    for (const JournalEntry &entry : journal::entriesOf(part.changes, part.offers))
        rows.insert(rowOf(entry));
    // In Id order, the order of insertion, so the tags are gathered oldest first.
    JournalStatement select(
        m_db, "SELECT e.Id, COALESCE(e.Alteracoes, a.Alteracoes), e.Resultados,"
              " e.Etiquetas FROM Envio e LEFT JOIN EnvioAlteracoes a ON a.Id = e.Id WHERE e.Cnpj = ?1 AND e.CodCotacao = ?2"
              " AND e.Situacao = 0 AND e.Endereco = ?3 AND e.Ofertas = ?4 ORDER BY e.Id");
    select.bind(1, part.client.cnpj);
    select.bind(2, part.codCotacao);
    select.bind(3, part.client.endereco);
    select.bind(4, part.offers ? 1 : 0);
    struct Touched
    {
        qint64 id;
        QList<ChangeState> states;
    };
    // Collected first and written after the loop, so the rows being selected are not changed under
    // the running query.
    QList<Touched> touched;
    QByteArrayList tags;
    while (select.step()) {
        const QList<JournalEntry> entries = journal::entriesOf(select.blob(1), part.offers);
        QList<ChangeState> states = statesOf(select.blob(2), entries.size(), kPartWaiting);
        bool replaced = false;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (states.at(i).state == Stored::Waiting && rows.contains(rowOf(entries.at(i)))) {
                states[i].state = Stored::Replaced;
                replaced = true;
            }
        }
        // A part that loses no change keeps its tags to itself and is not rewritten.
        if (!replaced)
            continue;
        for (const QByteArray &tag : tagsOf(select.text(3)))
            addTag(tags, tag);
        touched.append({select.integer(0), states});
    }
    JournalStatement remove(m_db, "DELETE FROM Envio WHERE Id = ?1");
    JournalStatement removeChanges(m_db, "DELETE FROM EnvioAlteracoes WHERE Id = ?1");
    JournalStatement update(m_db, "UPDATE Envio SET Situacao = ?2, Resultados = ?3 WHERE Id = ?1");
    for (const Touched &row : std::as_const(touched)) {
        // A part with both changes replaced is deleted from both tables; one with a replaced and a
        // refused change stays, since the refusal is still to be shown.
        const bool onlyReplaced = std::all_of(row.states.cbegin(), row.states.cend(),
                                              [](const ChangeState &state) { return state.state == Stored::Replaced; });
        if (onlyReplaced) {
            remove.bind(1, row.id);
            remove.run();
            removeChanges.bind(1, row.id);
            removeChanges.run();
            continue;
        }
        update.bind(1, row.id);
        // Replacing the last waiting change settles the part: replaced with confirmed gives 1,
        // replaced with waiting stays 0.
        update.bind(2, partStateOf(row.states));
        update.bind(3, storedStates(row.states));
        update.run();
    }
    return tags;
}

// The descriptor is opened once, after a first write, and kept until the destructor, so later
// calls return at once. Reading rights are enough, as it serves just to sync.
void Journal::openWal()
{
    if (m_wal >= 0)
        return;
    m_wal = ::open(QFile::encodeName(m_path + QStringLiteral("-wal")).constData(), O_RDONLY | O_CLOEXEC);
    if (m_wal < 0)
        throw JournalError(QString::fromLocal8Bit(std::strerror(errno)));
}

void Journal::flush() const
{
    if (m_wal >= 0 && ::fdatasync(m_wal) != 0) {
        // Copied before the strings are built, since those calls may change errno.
        const int error = errno;
        throw JournalError(error == ENOSPC ? QStringLiteral("o disco está cheio")
                                           : QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Runs one UPDATE, which commits by itself or belongs to the caller's transaction. A part already
// removed matches no row, and nothing happens.
void Journal::settle(qint64 part, const QList<data::ChangeResult> &results, const QDateTime &at)
{
    QList<ChangeState> states;
    states.reserve(results.size());
    for (const data::ChangeResult &result : results)
        states.append(stateOf(result));
    writeStates(*m_settle, part, states, at);
}

// Touches no database, so it neither waits for a lock nor throws JournalError. The list has no
// lock of its own and belongs to the thread that records and reads.
void Journal::settleLater(qint64 part, const QList<data::ChangeResult> &results, const QDateTime &at)
{
    m_settling.append({part, results, at});
}

void Journal::writeSettled()
{
    if (m_settling.isEmpty())
        return;
    JournalTransaction transaction(m_db);
    writeSettledHere();
    transaction.commit();
}

// Begins no transaction itself, because SQLite does not nest them and record() and settleChange()
// already hold one.
void Journal::writeSettledHere()
{
    for (const Settling &settling : std::as_const(m_settling))
        settle(settling.part, settling.results, settling.at);
    // Reached only when every answer was written; a throw before it keeps the whole list, and
    // writing the same answers again gives the same rows.
    m_settling.clear();
}

QList<JournalEntry> Journal::entriesOf(const JournalClient &client, int codCotacao)
{
    return read(client, codCotacao, false);
}

QList<JournalEntry> Journal::waitingOf(const JournalClient &client, int codCotacao)
{
    QList<JournalEntry> entries = read(client, codCotacao, true);
    std::reverse(entries.begin(), entries.end());
    return entries;
}

QList<JournalEntry> Journal::read(const JournalClient &client, int codCotacao, bool waitingOnly)
{
    writeSettled();
    // Both queries must list the same columns in the same order, since the loop reads them by
    // number. The literal Situacao = 0 lets SQLite use the partial index for the waiting ones.
    JournalStatement select(m_db, waitingOnly ? "SELECT e.Id, e.Ofertas, COALESCE(e.Alteracoes, a.Alteracoes), e.Etiquetas,"
                                                " e.Postado, e.Situacao, e.Confirmado, e.Resultados FROM Envio e"
                                                " LEFT JOIN EnvioAlteracoes a ON a.Id = e.Id"
                                                " WHERE e.Cnpj = ?1 AND e.CodCotacao = ?2 AND e.Endereco = ?3"
                                                " AND e.Situacao = 0 ORDER BY e.Postado DESC, e.Id DESC"
                                              : "SELECT e.Id, e.Ofertas, COALESCE(e.Alteracoes, a.Alteracoes), e.Etiquetas,"
                                                " e.Postado, e.Situacao, e.Confirmado, e.Resultados FROM Envio e"
                                                " LEFT JOIN EnvioAlteracoes a ON a.Id = e.Id"
                                                " WHERE e.Cnpj = ?1 AND e.CodCotacao = ?2 AND e.Endereco = ?3"
                                                " ORDER BY e.Postado DESC, e.Id DESC");
    select.bind(1, client.cnpj);
    select.bind(2, codCotacao);
    select.bind(3, client.endereco);
    QList<JournalEntry> entries;
    while (select.step()) {
        QList<JournalEntry> part = journal::entriesOf(select.blob(2), select.integer(1) != 0);
        const QList<ChangeState> states = statesOf(select.blob(7), part.size(), int(select.integer(5)));
        const QByteArrayList tags = tagsOf(select.text(3));
        for (qsizetype i = 0; i < part.size(); ++i) {
            const ChangeState &state = states.at(i);
            // A waiting part may hold changes already answered, so the filter on Situacao is not
            // enough for waitingOf(). Replaced changes are left out of both readings.
            if (state.state == Stored::Replaced || (waitingOnly && state.state != Stored::Waiting))
                continue;
            JournalEntry &entry = part[i];
            entry.id = select.integer(0);
            entry.endereco = client.endereco;
            entry.cnpj = client.cnpj;
            entry.tags = tags;
            entry.postedAt = timeOf(select, 4);
            // Confirmado may be set by the answers to other changes of the part, so a change still
            // waiting gets no time.
            if (state.state != Stored::Waiting)
                entry.settledAt = timeOf(select, 6);
            entry.state = state.state == Stored::Confirmed ? JournalEntry::State::Confirmed
                        : state.state == Stored::Refused   ? JournalEntry::State::Refused
                                                           : JournalEntry::State::Waiting;
            entry.message = state.message;
            entries.append(std::move(entry));
        }
    }
    return entries;
}

void Journal::settleChange(qint64 part, int change, const data::ChangeResult &result, const QDateTime &at)
{
    // Read and written under one lock: another program's marks on the part are kept.
    JournalTransaction transaction(m_db);
    // The held answers may include this very part, so they must be in its row before its states
    // are read.
    writeSettledHere();
    JournalStatement select(m_db, "SELECT COALESCE(e.Alteracoes, a.Alteracoes), e.Ofertas, e.Situacao, e.Resultados"
                                  " FROM Envio e LEFT JOIN EnvioAlteracoes a ON a.Id = e.Id WHERE e.Id = ?1");
    select.bind(1, part);
    if (!select.step()) {
        // The part is gone, but the held answers written above have already left m_settling:
        // without this commit they would be rolled back and lost.
        transaction.commit();
        return;
    }
    const qsizetype count = journal::entriesOf(select.blob(0), select.integer(1) != 0).size();
    QList<ChangeState> states = statesOf(select.blob(3), count, int(select.integer(2)));
    select.reset();
    // With three changes, 0 to 2 are accepted. Anything else, or a change already answered or
    // replaced, is left alone, and the commit again keeps the held answers.
    if (change < 0 || change >= count || states.at(change).state != Stored::Waiting) {
        transaction.commit();
        return;
    }
    states[change] = stateOf(result);
    writeStates(*m_settle, part, states, at);
    transaction.commit();
}

// Answers still held in m_settling are not written first, so their parts count as waiting and
// stay. An invalid limit binds NULL, which no comparison matches, and nothing is removed.
void Journal::removeSettledBefore(const QDateTime &limit)
{
    JournalTransaction transaction(m_db);
    // The large changes go first: this query finds them through their Envio rows, which the second
    // DELETE takes away.
    JournalStatement removeChanges(m_db, "DELETE FROM EnvioAlteracoes WHERE Id IN"
                                         " (SELECT Id FROM Envio WHERE Situacao <> 0 AND Postado < ?1)");
    removeChanges.bind(1, timeValue(limit));
    removeChanges.run();
    JournalStatement remove(m_db, "DELETE FROM Envio WHERE Situacao <> 0 AND Postado < ?1");
    remove.bind(1, timeValue(limit));
    remove.run();
    transaction.commit();
}

} // namespace cotacao::app::journal
