#pragma once

#include "Backend.h"

#include <QStringList>

namespace cotacao::server {

// The role dspConsultas texts run under on PostgreSQL: it may read every table of the
// purchasing schema except Fornecedores.Senha and the server's own tag table.
inline constexpr char kConsultaRole[] = "cotacao_consulta";

struct PgSchemaInfo
{
    QString schema;                // where Fornecedores lives
    QStringList supplierColumns;   // its columns, in table order
};

// PostgreSQL: a connection per session; writes commit on the session's own connection
// (PostgreSQL groups concurrent commits itself).
class PgBackend final : public Backend
{
public:
    explicit PgBackend(const BackendOptions &options);

    std::unique_ptr<SessionStore> openSession() override;
    QString description() const override;

private:
    BackendOptions m_options;
    PgSchemaInfo m_info;
};

} // namespace cotacao::server
