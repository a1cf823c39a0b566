/*
 * Prepares a SQLite database once, then hands out sessions on it. The constructor uses a
 * short-lived connection to set WAL mode, fill in demo data if asked, check the tables and note
 * the supplier columns, and only then creates the writer. Each openSession() passes on those
 * columns and that same writer.
 */
#include "SqliteBackend.h"

#include "DemoData.h"
#include "Schema.h"
#include "SqliteSession.h"

#include <QFileInfo>

namespace cotacao::server {

SqliteBackend::SqliteBackend(const BackendOptions &options)
    : m_options(options)
{
    {
        SqliteConnection setup(options.database, options.initDemo ? SqliteConnection::Mode::ReadWriteCreate
                                                                  : SqliteConnection::Mode::ReadWrite);
        const SqlRows mode = setup.query(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (mode.rows.isEmpty()
            || mode.rows.first().first().toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw Error(QStringLiteral("Não foi possível pôr o banco %1 em modo WAL.").arg(options.database));
        setup.command(QStringLiteral("PRAGMA synchronous = FULL"));
        if (options.initDemo)
            initDemoDatabase(setup);
        requireServedTables(setup);
        ensureApplyTagTable(setup);
        // In table_info each row describes one column, and its field 1 is the name.
        for (const QVariantList &row : setup.query(QStringLiteral("PRAGMA main.table_info(Fornecedores)")).rows)
            m_supplierColumns.append(row.at(1).toString());
    }
    m_writer = std::make_unique<SqliteWriter>(options.database);
}

SqliteBackend::~SqliteBackend() = default;

std::unique_ptr<SessionStore> SqliteBackend::openSession()
{
    return std::make_unique<SqliteSession>(m_options.database, m_supplierColumns, *m_writer, m_options.queryTimeoutMs,
                                           m_options.maxResultBytes);
}

QString SqliteBackend::description() const
{
    return QStringLiteral("SQLite %1").arg(QFileInfo(m_options.database).absoluteFilePath());
}

} // namespace cotacao::server
