#include "Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace cotacao::app::journal {

namespace {

// The file is created before SQLite opens it, with the user's rights only; SQLite gives its
// -wal and -shm files the same rights.
QString preparedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw JournalError(QStringLiteral("a pasta do diário não pôde ser criada"));
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        throw JournalError(QStringLiteral("a pasta do diário não permite gravar"));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// The values as a JSON object, written by hand: a first opening writes thousands of them.
void appendJsonText(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

QString valuesText(const QVariantMap &values)
{
    QString out(QLatin1Char('{'));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it != values.cbegin())
            out += QLatin1Char(',');
        appendJsonText(out, it.key());
        out += QLatin1Char(':');
        const QVariant &value = it.value();
        if (!value.isValid() || value.isNull())
            out += QLatin1String("null");
        else if (value.typeId() == QMetaType::QString)
            appendJsonText(out, value.toString());
        else if (value.typeId() == QMetaType::Double)
            out += QString::number(value.toDouble(), 'g', 17);
        else
            out += QString::number(value.toLongLong());
    }
    out += QLatin1Char('}');
    return out;
}

QVariantMap valuesOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

QVariant timeValue(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant();
}

QDateTime timeOf(const JournalStatement &statement, int column)
{
    return statement.isNull(column) ? QDateTime() : QDateTime::fromMSecsSinceEpoch(statement.integer(column), Qt::UTC);
}

QVariant offerValue(const std::optional<int> &codOferta)
{
    return codOferta ? QVariant(*codOferta) : QVariant();
}

QByteArrayList tagsOf(const QString &text)
{
    QByteArrayList tags;
    for (const QString &hex : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        tags.append(QByteArray::fromHex(hex.toLatin1()));
    return tags;
}

// A tag is kept once, however often the same request goes out again.
const char kAddTag[] = "UPDATE Envio SET Etiquetas = CASE WHEN instr(Etiquetas, ?2) > 0 THEN Etiquetas"
                       " WHEN Etiquetas = '' THEN ?2 ELSE Etiquetas || ' ' || ?2 END WHERE Id = ?1";

void addTagTo(JournalStatement &update, qint64 id, const QByteArray &tag)
{
    update.bind(1, id);
    update.bind(2, QString::fromLatin1(tag.toHex()));
    update.run();
}

QString tagsText(const QByteArrayList &tags)
{
    QStringList hex;
    for (const QByteArray &tag : tags)
        hex.append(QString::fromLatin1(tag.toHex()));
    return hex.join(QLatin1Char(' '));
}

// The waiting entry of the same row takes the newer change; false when there is none.
bool replaced(JournalStatement &replace, const QVariantList &values, JournalEntry &entry)
{
    for (int i = 0; i < values.size(); ++i)
        replace.bind(i + 1, values.at(i));
    if (!replace.step())
        return false;
    entry.id = replace.integer(0);
    replace.run();
    return true;
}

} // namespace

Journal::Journal(const QString &path)
    : m_db(preparedFile(path))
{
    m_db.exec("PRAGMA journal_mode=WAL");
    // Only record() forces its commit to the disk.
    m_db.exec("PRAGMA synchronous=NORMAL");
    createSchema();
    m_anyWaiting = std::make_unique<JournalStatement>(
        m_db, "SELECT 1 FROM Envio WHERE Cnpj = ?1 AND CodCotacao = ?2 AND Situacao = 0"
              " AND Endereco = ?3 LIMIT 1");
    m_replace = std::make_unique<JournalStatement>(
        m_db, "UPDATE Envio SET Tipo = ?1, Valores = ?2, Postado = ?3 WHERE Id = ("
              " SELECT Id FROM Envio WHERE Cnpj = ?4 AND CodCotacao = ?5 AND Situacao = 0"
              " AND CodPro = ?6 AND CodOferta IS ?7 AND Endereco = ?8 ORDER BY Id DESC LIMIT 1)"
              " RETURNING Id");
    m_insert = std::make_unique<JournalStatement>(
        m_db, "INSERT INTO Envio (Tipo, Valores, Postado, Cnpj, CodCotacao, CodPro, CodOferta,"
              " Endereco, Etiquetas, Situacao) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)");
    m_addTag = std::make_unique<JournalStatement>(m_db, kAddTag);
    m_settle = std::make_unique<JournalStatement>(m_db, "UPDATE Envio SET Situacao = ?3, Confirmado = ?4, Mensagem = ?5"
                                                        " WHERE Id BETWEEN ?1 AND ?2");
}

void Journal::createSchema()
{
    JournalTransaction transaction(m_db);
    m_db.exec("CREATE TABLE IF NOT EXISTS Envio ("
              " Id INTEGER PRIMARY KEY,"
              " Endereco TEXT NOT NULL,"
              " Cnpj TEXT NOT NULL,"
              " CodCotacao INTEGER NOT NULL,"
              " CodPro INTEGER NOT NULL,"
              " CodOferta INTEGER," // null for an item
              " Tipo INTEGER NOT NULL,"
              " Valores TEXT NOT NULL,"
              " Etiquetas TEXT NOT NULL DEFAULT '',"
              " Postado INTEGER NOT NULL,"
              " Situacao INTEGER NOT NULL,"
              " Confirmado INTEGER,"
              " Mensagem TEXT)");
    // Only the waiting entries are looked up by row; settling one takes it out of the index.
    m_db.exec("CREATE INDEX IF NOT EXISTS EnvioAguardando ON Envio (Cnpj, CodCotacao, CodPro, CodOferta)"
              " WHERE Situacao = 0");
    transaction.commit();
}

void Journal::record(QList<JournalEntry> &entries)
{
    // Only this write must outlast a power cut: a confirmation lost with one leaves the entry
    // waiting, and the next opening finds the change stored on the server.
    m_db.exec("PRAGMA synchronous=FULL");
    JournalTransaction transaction(m_db);
    JournalStatement &anyWaiting = *m_anyWaiting;
    JournalStatement &replace = *m_replace;
    JournalStatement &insert = *m_insert;
    JournalStatement &tag = *m_addTag;
    // A first opening's thousands of inserts meet no waiting entry: the look-up is skipped then.
    const JournalEntry *previous = nullptr;
    bool quotationWaits = false;
    for (JournalEntry &entry : entries) {
        if (!previous || previous->codCotacao != entry.codCotacao || previous->cnpj != entry.cnpj
            || previous->endereco != entry.endereco) {
            anyWaiting.bind(1, entry.cnpj);
            anyWaiting.bind(2, entry.codCotacao);
            anyWaiting.bind(3, entry.endereco);
            quotationWaits = anyWaiting.step();
            anyWaiting.reset();
        }
        previous = &entry;
        const QVariantList values{int(entry.kind),
                                  valuesText(entry.values),
                                  timeValue(entry.postedAt),
                                  entry.cnpj,
                                  entry.codCotacao,
                                  entry.codPro,
                                  offerValue(entry.codOferta),
                                  entry.endereco};
        if (quotationWaits && replaced(replace, values, entry)) {
            for (const QByteArray &sent : std::as_const(entry.tags))
                addTagTo(tag, entry.id, sent);
            continue;
        }
        for (int i = 0; i < values.size(); ++i)
            insert.bind(i + 1, values.at(i));
        insert.bind(9, tagsText(entry.tags));
        insert.run();
        entry.id = m_db.lastInsertId();
    }
    transaction.commit();
    m_db.exec("PRAGMA synchronous=NORMAL");
}

void Journal::addTag(const QList<qint64> &ids, const QByteArray &tag)
{
    JournalTransaction transaction(m_db);
    JournalStatement &update = *m_addTag;
    for (const qint64 id : ids)
        addTagTo(update, id, tag);
    transaction.commit();
}

void Journal::settle(const QList<qint64> &ids, const QList<data::ChangeResult> &results, const QDateTime &at)
{
    JournalTransaction transaction(m_db);
    // The entries of one apply mostly have consecutive ids and the same answer: one run each.
    JournalStatement &update = *m_settle;
    update.bind(4, timeValue(at));
    const qsizetype count = qMin(ids.size(), results.size());
    for (qsizetype first = 0, last = 0; first < count; first = last) {
        const data::ChangeResult &result = results.at(first);
        last = first + 1;
        while (last < count && ids.at(last) == ids.at(last - 1) + 1 && results.at(last).status == result.status
               && results.at(last).message == result.message)
            ++last;
        if (result.status == data::ChangeResult::Status::Skipped)
            continue;
        const bool refused = result.status == data::ChangeResult::Status::Refused;
        update.bind(1, ids.at(first));
        update.bind(2, ids.at(last - 1));
        update.bind(3, int(refused ? JournalEntry::State::Refused : JournalEntry::State::Confirmed));
        update.bind(5, refused ? QVariant(result.message) : QVariant());
        update.run();
    }
    transaction.commit();
}

QList<JournalEntry> Journal::entriesOf(const QString &endereco, const QString &cnpj, int codCotacao)
{
    JournalStatement select(m_db, "SELECT Id, CodPro, CodOferta, Tipo, Valores, Etiquetas, Postado, Situacao,"
                                  " Confirmado, Mensagem FROM Envio WHERE Cnpj = ?1 AND CodCotacao = ?2"
                                  " AND Endereco = ?3 ORDER BY Postado DESC, Id DESC");
    select.bind(1, cnpj);
    select.bind(2, codCotacao);
    select.bind(3, endereco);
    QList<JournalEntry> entries;
    while (select.step()) {
        JournalEntry entry;
        entry.id = select.integer(0);
        entry.endereco = endereco;
        entry.cnpj = cnpj;
        entry.codCotacao = codCotacao;
        entry.codPro = int(select.integer(1));
        if (!select.isNull(2))
            entry.codOferta = int(select.integer(2));
        entry.kind = data::Change::Kind(select.integer(3));
        entry.values = valuesOf(select.text(4));
        entry.tags = tagsOf(select.text(5));
        entry.postedAt = timeOf(select, 6);
        entry.state = JournalEntry::State(select.integer(7));
        entry.settledAt = timeOf(select, 8);
        entry.message = select.text(9);
        entries.append(entry);
    }
    return entries;
}

void Journal::removeSettledBefore(const QDateTime &limit)
{
    JournalTransaction transaction(m_db);
    JournalStatement remove(m_db, "DELETE FROM Envio WHERE Situacao <> 0 AND Postado < ?1");
    remove.bind(1, timeValue(limit));
    remove.run();
    transaction.commit();
}

} // namespace cotacao::app::journal
