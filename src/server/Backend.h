#pragma once

#include "ChangeApplier.h"
#include "Sql.h"

#include <QList>
#include <QString>

#include <memory>

namespace cotacao::server {

struct SupplierAccount
{
    int codFor = 0;
    QString storedSenha; // the transformed form kept in Fornecedores.Senha
};

// What one session needs from the database, used by one thread at a time.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    virtual QList<SupplierAccount> suppliersWithCnpj(const QString &cnpjDigits) = 0;
    // After the login: from now on the session reads Fornecedores.Senha of this supplier only.
    virtual void bindSupplier(int codFor) = 0;
    // dspConsultas: exactly one read-only SELECT, answered as the CBOR bytes of the getRecords
    // reply with this id. Throws Refusal or SqlError.
    virtual QByteArray consultaReply(quint64 id, const QString &sql) = 0;
    // The connection for the server's own reads (providers, login).
    virtual SqlConnection &reader() = 0;
    // Returns once the changes are durable.
    virtual data::ApplyResult apply(const ApplyRequest &request) = 0;
    // False once the database connection is lost (a restart of the database): the session then
    // starts over on a new one.
    virtual bool isUsable() const { return true; }
    // True when closing it while the session waits, and opening it again for the session's next
    // request, costs little (no network): an idle session then holds none.
    virtual bool reopensCheaply() const { return false; }
};

struct BackendOptions
{
    QString database; // a file name, or a postgresql:// URL
    bool initDemo = false;
    int queryTimeoutMs = 30000;
    QString queryDatabase;    // PostgreSQL: the query role's connection; empty: derived from database
    int queryConnections = 8; // PostgreSQL: the query pool's size
    qint64 maxResultBytes = 48 * 1024 * 1024;
};

class Backend
{
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<SessionStore> openSession() = 0;
    virtual QString description() const = 0; // for the log
};

// Opens (and with initDemo, seeds) the database the options name. Throws Error.
std::unique_ptr<Backend> openBackend(const BackendOptions &options);

bool isPostgresUrl(const QString &database);

// The reference tables the providers cannot do without; throws Error naming the missing ones.
void requireServedTables(SqlConnection &db);

} // namespace cotacao::server
