/*
 * Holds each SQLite limit beside the engine's wording for breaking it and the refusal a client
 * reads. One function sets the limits on a connection; the other takes an error message from such
 * a connection and looks for that wording, so a new limit needs only a new row.
 */
#include "SqliteQueryLimits.h"

#include <QLocale>

#include <sqlite3.h>

namespace cotacao::server {

namespace {

struct QueryLimit
{
    int id;
    int value;
    const char *engineText; // how SQLite reports it
    const char *refusal;    // %1: the value
};

// instr() of two values at the length limit is its slowest step: well under 0.1 s.
const QueryLimit kLimits[] = {
    {SQLITE_LIMIT_LENGTH, kQueryValueLimit, "string or blob too big",
     "Comando recusado: um valor da consulta (texto, blob ou linha) passaria de %1 bytes, o maior que o servidor aceita."},
    {SQLITE_LIMIT_SQL_LENGTH, 100000, "statement too long", "Comando recusado: o texto da consulta passa de %1 bytes."},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000, "LIKE or GLOB pattern too complex",
     "Comando recusado: um padrão de LIKE ou GLOB passa de %1 bytes."},
    {SQLITE_LIMIT_COLUMN, 1000, "too many columns", "Comando recusado: a consulta passa de %1 colunas."},
};

} // namespace

void applyQueryLimits(sqlite3 *db)
{
    for (const QueryLimit &limit : kLimits)
        sqlite3_limit(db, limit.id, limit.value);
}

std::optional<QString> queryLimitRefusal(const QString &engineMessage)
{
    // Matches by substring, ignoring case, so words around the engine's text do no harm; the first
    // matching row wins. Brazilian formatting groups the digits: 1000 is shown as 1.000.
    for (const QueryLimit &limit : kLimits)
        if (engineMessage.contains(QLatin1String(limit.engineText), Qt::CaseInsensitive))
            return QString::fromUtf8(limit.refusal)
                .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(limit.value));
    return std::nullopt;
}

} // namespace cotacao::server
