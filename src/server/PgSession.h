#pragma once

#include "Backend.h"
#include "PgBackend.h"
#include "PgBoundedQuery.h"
#include "PgConnection.h"
#include "PgQueryPool.h"

namespace cotacao::server {

// A session's view of a PostgreSQL database. Its own connection, under the server's role,
// serves the login, the providers and the applies. A dspConsultas text runs on a connection of
// the shared query pool, logged in as the query role, which reads Fornecedores through a view
// whose Senha is null: nothing inside a query can take more rights than that role has. The
// session supplier's own password is put into the rows afterwards (OwnPassword).
class PgSession final : public SessionStore
{
public:
    PgSession(const QString &url, const PgSchemaInfo &info, PgQueryPool &queries, const QueryBounds &bounds);

    QList<SupplierAccount> suppliersWithCnpj(const QString &cnpjDigits) override;
    void bindSupplier(int codFor) override;
    QByteArray consultaReply(quint64 id, const QString &sql) override;
    SqlConnection &reader() override { return m_db; }
    data::ApplyResult apply(const ApplyRequest &request) override;
    bool isUsable() const override { return m_db.isOpen(); }

private:
    QString suppliersTable() const;

    PgConnection m_db;
    PgSchemaInfo m_info;
    PgQueryPool &m_queries;
    QueryBounds m_bounds;
    int m_codFor = 0;
    QVariant m_ownSenha;
};

} // namespace cotacao::server
