#include "ChangeApplier.h"

#include "ApplyTags.h"
#include "Refusal.h"

#include <QSet>

#include <cmath>

namespace cotacao::server {

namespace {

using data::Change;
using data::ChangeResult;

const QString kNotFound = QStringLiteral("Registro não encontrado ou alterado por outro usuário.");

// A column value taken from a change, found by name without regard to case.
std::optional<QVariant> lookup(const QVariantMap &map, const char *column)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
            return it.value();
    return std::nullopt;
}

int asInteger(const QVariant &value, const char *column)
{
    if (value.typeId() == QMetaType::Int)
        return value.toInt();
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 2147483648.0)
            return int(d);
    }
    throw Refusal(QStringLiteral("O valor de %1 deve ser um número inteiro.").arg(QLatin1String(column)));
}

// The columns a change writes, checked against the server's own list.
struct Column
{
    const char *name;
    data::FieldType type;
    int size;
    bool required;
};

QVariant checkedValue(const QVariant &value, const Column &column)
{
    const QString name = QLatin1String(column.name);
    if (value.isNull()) {
        if (column.required)
            throw Refusal(QStringLiteral("O campo %1 é obrigatório.").arg(name));
        return QVariant();
    }
    switch (column.type) {
    case data::FieldType::Integer:
        return asInteger(value, column.name);
    case data::FieldType::Float:
        if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::Double)
            return QVariant(value.toDouble());
        throw Refusal(QStringLiteral("O valor de %1 deve ser um número.").arg(name));
    case data::FieldType::Text: {
        if (value.typeId() != QMetaType::QString)
            throw Refusal(QStringLiteral("O valor de %1 deve ser texto.").arg(name));
        const QString text = value.toString();
        if (column.size > 0 && text.size() > column.size)
            throw Refusal(QStringLiteral("O valor de %1 tem mais de %2 caracteres.").arg(name).arg(column.size));
        if (column.required && text.isEmpty())
            throw Refusal(QStringLiteral("O campo %1 é obrigatório.").arg(name));
        return QVariant(text);
    }
    }
    return value;
}

struct Table
{
    const char *table;
    QList<Column> keys;    // identify the row; the first is always CODCOTACAO
    QList<Column> written; // the only columns a change may write
    bool modifiable;
};

const Table &tableOf(ProviderId provider)
{
    using data::FieldType;
    static const Table items{"CotacaoFornecedorProd",
                             {{"CodCotacao", FieldType::Integer, 0, true}, {"CodPro", FieldType::Integer, 0, true}},
                             {{"Qtd", FieldType::Integer, 0, true},
                              {"Preco", FieldType::Float, 0, true},
                              {"Observacao", FieldType::Text, 200, false}},
                             true};
    static const Table offers{"CotacaoOferta",
                              {{"CodCotacao", FieldType::Integer, 0, true},
                               {"CodPro", FieldType::Integer, 0, true},
                               {"CodOferta", FieldType::Integer, 0, true}},
                              {{"CodProFabr", FieldType::Text, 20, true},
                               {"Fabricante", FieldType::Text, 40, true},
                               {"Valor", FieldType::Float, 0, true},
                               {"Estoque", FieldType::Float, 0, false}},
                              false};
    return provider == ProviderId::Ofertas ? offers : items;
}

// Where a change's key values are: the old values (key) for a modify or delete, the new ones
// for an insert; each falls back on the other map.
QVariantList keyValues(const Change &change, const Table &table)
{
    const bool insert = change.kind == Change::Kind::Insert;
    const QVariantMap &primary = insert ? change.values : change.key;
    const QVariantMap &secondary = insert ? change.key : change.values;
    QVariantList values;
    for (const Column &column : table.keys) {
        std::optional<QVariant> value = lookup(primary, column.name);
        if (!value || value->isNull())
            value = lookup(secondary, column.name);
        if (!value || value->isNull())
            throw Refusal(QStringLiteral("Falta o valor de %1 para identificar o registro.")
                              .arg(QString::fromLatin1(column.name).toUpper()));
        values.append(asInteger(*value, column.name));
    }
    return values;
}

QString columnList(const QList<Column> &columns, const QString &separator, int firstParam, bool assign)
{
    QStringList parts;
    for (int i = 0; i < columns.size(); ++i) {
        const QString name = QLatin1String(columns.at(i).name);
        parts.append(assign ? QStringLiteral("%1 = $%2").arg(name).arg(firstParam + i) : name);
    }
    return parts.join(separator);
}

QString duplicateMessage(const Table &table, const QVariantList &key)
{
    QStringList parts;
    for (int i = 0; i < table.keys.size(); ++i)
        parts.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(table.keys.at(i).name).toUpper(),
                                               key.at(i).toString()));
    return QStringLiteral("Já existe um registro com essa chave (%1).").arg(parts.join(QStringLiteral(", ")));
}

class Applier
{
public:
    Applier(SqlConnection &db, const ApplyRequest &request)
        : m_db(db)
        , m_request(request)
        , m_table(tableOf(request.provider))
        , m_insertSql(insertSql(m_table))
        , m_existsSql(QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(QLatin1String(m_table.table), keyCondition(1)))
    {
    }

    void apply(const Change &change)
    {
        if (change.kind == Change::Kind::Modify && !m_table.modifiable)
            throw Refusal(QStringLiteral("Uma oferta não pode ser alterada; exclua-a e inclua-a novamente."));
        const QVariantList key = keyValues(change, m_table);
        requireOpenQuotation(key.first().toInt());
        switch (change.kind) {
        case Change::Kind::Insert:
            insert(change, key);
            break;
        case Change::Kind::Modify:
            modify(change, key);
            break;
        case Change::Kind::Delete:
            remove(key);
            break;
        }
    }

private:
    void requireOpenQuotation(int codCotacao)
    {
        if (m_openQuotations.contains(codCotacao))
            return;
        const QuotationState state = requireOwnQuotation(m_db, m_request.codFor, codCotacao, true);
        if (state.status != 0)
            throw Refusal(QStringLiteral("A cotação %1 está encerrada e não aceita mais alterações.").arg(codCotacao));
        m_openQuotations.insert(codCotacao);
    }

    QString keyCondition(int firstParam) const
    {
        return columnList(m_table.keys, QStringLiteral(" AND "), firstParam, true);
    }

    // The texts are the same for every change of a request: built once, not per row.
    static QString insertSql(const Table &table)
    {
        QStringList placeholders;
        for (int i = 1; i <= table.keys.size() + table.written.size(); ++i)
            placeholders.append(QStringLiteral("$%1").arg(i));
        return QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (%4)")
            .arg(QLatin1String(table.table), columnList(table.keys, QStringLiteral(", "), 0, false),
                 columnList(table.written, QStringLiteral(", "), 0, false), placeholders.join(QStringLiteral(", ")));
    }

    void insert(const Change &change, const QVariantList &key)
    {
        QVariantList params = key;
        for (const Column &column : m_table.written) {
            const std::optional<QVariant> value = lookup(change.values, column.name);
            params.append(checkedValue(value.value_or(QVariant()), column));
        }
        if (rowExists(key))
            throw Refusal(duplicateMessage(m_table, key));
        m_db.execute(m_insertSql, params);
    }

    bool rowExists(const QVariantList &key)
    {
        return !m_db.query(m_existsSql, key).rows.isEmpty();
    }

    void modify(const Change &change, const QVariantList &key)
    {
        // The key locates the row and is never rewritten.
        for (int i = 0; i < m_table.keys.size(); ++i) {
            const std::optional<QVariant> changed = lookup(change.values, m_table.keys.at(i).name);
            if (changed && !changed->isNull() && asInteger(*changed, m_table.keys.at(i).name) != key.at(i).toInt())
                throw Refusal(QStringLiteral("A chave do registro (%1) não pode ser alterada.")
                                  .arg(columnList(m_table.keys, QStringLiteral(", "), 0, false).toUpper()));
        }
        QList<Column> columns;
        QVariantList params = key;
        for (const Column &column : m_table.written) {
            const std::optional<QVariant> value = lookup(change.values, column.name);
            if (!value)
                continue;
            columns.append(column);
            params.append(checkedValue(*value, column));
        }
        const int keyCount = int(m_table.keys.size());
        if (columns.isEmpty()) {
            // Nothing to write: the row must still be there.
            if (!rowExists(key))
                throw Refusal(kNotFound);
            return;
        }
        const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                .arg(QLatin1String(m_table.table),
                                     columnList(columns, QStringLiteral(", "), keyCount + 1, true), keyCondition(1));
        if (m_db.execute(sql, params) == 0)
            throw Refusal(kNotFound);
    }

    void remove(const QVariantList &key)
    {
        if (m_db.execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(m_table.table), keyCondition(1)), key)
            == 0)
            throw Refusal(kNotFound);
    }

    SqlConnection &m_db;
    const ApplyRequest &m_request;
    const Table &m_table;
    const QString m_insertSql;
    const QString m_existsSql;
    QSet<int> m_openQuotations;
};

QString databaseMessage(const SqlError &error)
{
    return QStringLiteral("Erro do banco de dados: %1").arg(error.message());
}

data::ApplyResult applyChanges(SqlConnection &db, const ApplyRequest &request)
{
    data::ApplyResult result;
    Applier applier(db, request);
    // Each change writes with a single statement, and SQLite undoes a failed statement by
    // itself; PostgreSQL aborts the whole transaction on an error, so it needs the savepoint.
    const bool savepoints = db.engine() != Engine::Sqlite;
    bool stopped = false;
    for (const Change &change : request.changes) {
        if (stopped) {
            result.results.append({ChangeResult::Status::Skipped, QString()});
            continue;
        }
        QString refusal;
        if (savepoints)
            db.command(QStringLiteral("SAVEPOINT cotacao_change"));
        try {
            applier.apply(change);
            if (savepoints)
                db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_change"));
        } catch (const Refusal &error) {
            refusal = error.message();
        } catch (const SqlError &error) {
            // Only rule violations are one change's fault; anything else fails the request.
            if (error.kind() != SqlError::Kind::Constraint)
                throw;
            refusal = databaseMessage(error);
        }
        if (!refusal.isNull()) {
            if (savepoints) {
                db.command(QStringLiteral("ROLLBACK TO SAVEPOINT cotacao_change"));
                db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_change"));
            }
            result.results.append({ChangeResult::Status::Refused, refusal});
            ++result.errorCount;
            stopped = request.maxErrors >= 0 && result.errorCount > request.maxErrors;
        } else {
            result.results.append({ChangeResult::Status::Applied, QString()});
        }
    }
    return result;
}

} // namespace

data::ApplyResult applyRequest(SqlConnection &db, const ApplyRequest &request)
{
    if (!request.tag.isEmpty())
        if (std::optional<data::ApplyResult> earlier = findTaggedResult(db, request.codFor, request.tag))
            return *earlier;
    data::ApplyResult result = applyChanges(db, request);
    if (!request.tag.isEmpty())
        rememberTaggedResult(db, request.codFor, request.tag, result);
    return result;
}

} // namespace cotacao::server
