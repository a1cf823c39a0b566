#pragma once

#include "Backend.h"

#include <QStringList>

#include <memory>

namespace cotacao::server {

struct PgSchemaInfo
{
    QString schema;              // where Fornecedores lives
    QStringList supplierColumns; // its columns, in table order
};

// A name quoted for PostgreSQL's SQL text.
QString pgQuotedName(const QString &name);

class PgQueryPool;

// PostgreSQL: a connection per session; writes commit on the session's own connection
// (PostgreSQL groups concurrent commits itself). dspConsultas texts run on a small pool of
// connections of the query role, shared by the sessions.
class PgBackend final : public Backend
{
public:
    explicit PgBackend(const BackendOptions &options);
    ~PgBackend() override;

    std::unique_ptr<SessionStore> openSession() override;
    QString description() const override;

private:
    BackendOptions m_options;
    PgSchemaInfo m_info;
    std::unique_ptr<PgQueryPool> m_queries;
};

} // namespace cotacao::server
