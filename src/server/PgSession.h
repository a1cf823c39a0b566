#pragma once

#include "Backend.h"
#include "PgBackend.h"
#include "PgConnection.h"

namespace cotacao::server {

// A session's view of a PostgreSQL database. A dspConsultas text runs alone (the extended
// protocol takes one statement), in a READ ONLY transaction, under the role cotacao_consulta,
// which cannot read Fornecedores.Senha. Unqualified Fornecedores names a TEMP view of the
// session (the temporary schema is searched first), owned by the server's role, that shows the
// password of the session supplier's row only.
class PgSession final : public SessionStore
{
public:
    PgSession(const QString &url, const PgSchemaInfo &info, int queryTimeoutMs, qint64 maxResultBytes);

    QList<SupplierAccount> suppliersWithCnpj(const QString &cnpjDigits) override;
    void bindSupplier(int codFor) override;
    SqlRows consulta(const QString &sql) override;
    SqlConnection &reader() override { return m_db; }
    data::ApplyResult apply(const ApplyRequest &request) override;
    bool isUsable() const override { return m_db.isOpen(); }

private:
    QString suppliersTable() const;

    PgConnection m_db;
    PgSchemaInfo m_info;
    int m_queryTimeoutMs;
    qint64 m_maxResultBytes;
};

QString pgQuotedName(const QString &name);

} // namespace cotacao::server
