#pragma once

#include "Backend.h"
#include "SqliteWriter.h"

#include <QStringList>

#include <memory>

namespace cotacao::server {

// SQLite: one file in WAL mode with synchronous=FULL. Every session reads on a read-only
// connection of its own; all writes go through the one SqliteWriter.
class SqliteBackend final : public Backend
{
public:
    explicit SqliteBackend(const BackendOptions &options);
    ~SqliteBackend() override;

    std::unique_ptr<SessionStore> openSession() override;
    QString description() const override;

private:
    BackendOptions m_options;
    QStringList m_supplierColumns; // Fornecedores' columns, in table order
    std::unique_ptr<SqliteWriter> m_writer;
};

} // namespace cotacao::server
