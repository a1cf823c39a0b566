#pragma once

#include "Backend.h"
#include "SqliteConnection.h"
#include "SqliteWriter.h"

#include <QElapsedTimer>
#include <QStringList>

namespace cotacao::server {

// A session's view of a SQLite database. Its connection is opened read-only, with query_only
// set, and an authorizer stays installed for its whole life: while a dspConsultas text is
// prepared and run it allows reading and nothing else, and it makes main.Fornecedores.Senha
// read as NULL. The session's own password reaches the query through a TEMP view named
// Fornecedores, which SQLite finds before the main table for unqualified names; the view takes
// the password from a TEMP table that holds the session supplier's row only, so no way of
// naming or nesting the tables reaches another supplier's password.
class SqliteSession final : public SessionStore
{
public:
    SqliteSession(const QString &path, const QStringList &supplierColumns, SqliteWriter &writer, int queryTimeoutMs,
                  qint64 maxResultBytes);

    QList<SupplierAccount> suppliersWithCnpj(const QString &cnpjDigits) override;
    void bindSupplier(int codFor) override;
    QByteArray consultaReply(quint64 id, const QString &sql) override;
    SqlConnection &reader() override { return m_db; }
    data::ApplyResult apply(const ApplyRequest &request) override;
    bool reopensCheaply() const override { return true; }

    // Used by the authorizer and progress callbacks.
    bool restricted() const { return m_restricted; }
    void noteDenied(const char *function);
    bool pastDeadline() const;

private:
    template<typename Read>
    auto runConsulta(const QString &sql, Read &&read);

    SqliteConnection m_db;
    QStringList m_supplierColumns;
    SqliteWriter &m_writer;
    int m_queryTimeoutMs;
    qint64 m_maxResultBytes;
    bool m_restricted = false;
    bool m_denied = false;    // the authorizer refused something while the text was prepared
    QString m_deniedFunction; // the function it refused, if that was one
    QElapsedTimer m_queryClock;
};

} // namespace cotacao::server
