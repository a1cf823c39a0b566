/*
 * Sets up the role that queries run under, so that it can read the tables but neither the senha
 * column nor the kApplyTagTable table. createQueryRoleIfMissing provides the role, limitQueryRole
 * rebuilds a view over fornecedores and resets the grants, and requireLimited then asks the server
 * what the role can really read. The view takes the table's place only because querySearchPath
 * names its schema first.
 */
#include "PgQueryRole.h"

#include "Schema.h"

#include <QThread>
#include <QUrl>

namespace cotacao::server {

namespace {

QString roleOf(const QString &queryUrl)
{
    return QUrl(queryUrl).userName();
}

bool roleExists(PgConnection &admin, const QString &role)
{
    return !admin.query(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = $1"), {role}).rows.isEmpty();
}

// The boolean arrives as 1 or 0; an unknown role gives no row and so false.
bool canLogIn(PgConnection &admin, const QString &role)
{
    return admin.query(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = $1"), {role})
        .rows.value(0)
        .value(0)
        .toLongLong();
}

bool mayCreateRoles(PgConnection &admin)
{
    return admin.query(QStringLiteral("SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = current_user"))
        .rows.value(0)
        .value(0)
        .toLongLong();
}

// Gives the type with its length, such as character varying(20), or an empty string when the table
// has no such column.
QString senhaType(PgConnection &admin)
{
    return admin
        .query(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                              "to_regclass('fornecedores') AND attname = 'senha' AND NOT attisdropped"))
        .rows.value(0)
        .value(0)
        .toString();
}

// Keeps the columns' names and order, so that SELECT * looks the same, but senha becomes a NULL of
// its own type: NULL::character varying(20) AS "senha". A view reads with its owner's rights, so
// the role needs none on the table itself.
QString suppliersView(PgConnection &admin, const PgSchemaInfo &info)
{
    const QString type = senhaType(admin);
    QStringList columns;
    for (const QString &column : info.supplierColumns)
        columns.append(
            column.compare(QLatin1String("senha"), Qt::CaseInsensitive) == 0
                ? QStringLiteral("NULL::%1 AS %2").arg(type.isEmpty() ? QStringLiteral("text") : type, pgQuotedName(column))
                : pgQuotedName(column));
    return QStringLiteral("CREATE VIEW %1.fornecedores AS SELECT %2 FROM %3.fornecedores")
        .arg(QLatin1String(kQueryViewSchema), columns.join(QStringLiteral(", ")), pgQuotedName(info.schema));
}

// The privilege functions also count rights that come through PUBLIC, which the REVOKEs from the
// role itself do not remove.
void requireLimited(PgConnection &admin, const PgSchemaInfo &info, const QString &role)
{
    const QString tags = QString::fromLatin1(kApplyTagTable).toLower();
    const SqlRows check = admin.query(QStringLiteral("SELECT r.rolsuper, r.rolbypassrls, "
                                                     "EXISTS (SELECT 1 FROM pg_auth_members m WHERE m.member = r.oid), "
                                                     "has_column_privilege(r.oid, $2::regclass, 'senha', 'SELECT'), "
                                                     "has_table_privilege(r.oid, $3::regclass, 'SELECT') "
                                                     "FROM pg_roles r WHERE r.rolname = $1"),
                                      {role, info.schema + QStringLiteral(".fornecedores"),
                                       info.schema + QLatin1Char('.') + tags});
    const QVariantList row = check.rows.value(0);
    if (row.isEmpty())
        throw Error(QStringLiteral("O papel de consulta %1 não existe.").arg(role));
    if (row.at(0).toLongLong() || row.at(1).toLongLong())
        throw Error(QStringLiteral("O papel de consulta %1 é superusuário ou ignora as regras de linha; use um papel "
                                   "comum, que só lê as tabelas de compras.")
                        .arg(role));
    if (row.at(2).toLongLong())
        throw Error(QStringLiteral("O papel de consulta %1 é membro de outro papel e poderia assumir seus direitos; "
                                   "retire-o desse papel (REVOKE <papel> FROM %1).")
                        .arg(role));
    if (row.at(3).toLongLong() || row.at(4).toLongLong())
        throw Error(QStringLiteral("O papel de consulta %1 ainda consegue ler fornecedores.senha ou %2 (talvez por uma "
                                   "permissão dada a PUBLIC); retire essa permissão antes de iniciar o servidor.")
                        .arg(role, tags));
}

} // namespace

// Keeps host, port and database but drops the password, which belongs to the other user; the
// server has to admit the role without one in the URL.
QString defaultQueryUrl(const QString &databaseUrl)
{
    QUrl url(databaseUrl);
    url.setUserName(QLatin1String(kQueryRole));
    url.setPassword(QString());
    return url.toString();
}

// An unqualified fornecedores finds the view first, and names the view's schema lacks fall through
// to the real one. PgQueryPool::open removes the spaces, at which libpq's options would split.
QString querySearchPath(const PgSchemaInfo &info)
{
    return QLatin1String(kQueryViewSchema) + QStringLiteral(", ") + pgQuotedName(info.schema);
}

// Does nothing when the URL names no user or the admin may not create roles; a role that is
// missing then shows up when the backend first connects as it.
void createQueryRoleIfMissing(PgConnection &admin, const QString &queryUrl)
{
    const QString role = roleOf(queryUrl);
    if (role.isEmpty() || !mayCreateRoles(admin))
        return;
    // Roles belong to the whole cluster: another server may create this one at the same time.
    for (int attempt = 0;; ++attempt) {
        try {
            if (!roleExists(admin, role))
                admin.executeScript(QStringLiteral("CREATE ROLE %1 LOGIN").arg(pgQuotedName(role)));
            else if (!canLogIn(admin, role)) // the NOLOGIN role of an earlier server
                admin.executeScript(QStringLiteral("ALTER ROLE %1 LOGIN").arg(pgQuotedName(role)));
            return;
        } catch (const SqlError &) {
            // Six tries in all, with pauses of 50, 100, 150, 200 and 250 ms between them. Each try
            // looks the role up again, so one that another server has just created ends the loop.
            if (attempt >= 5)
                throw;
            QThread::msleep(50 * (attempt + 1));
        }
    }
}

void limitQueryRole(PgConnection &admin, const PgSchemaInfo &info, const QString &role)
{
    const QString quotedRole = pgQuotedName(role);
    const QString schema = pgQuotedName(info.schema);
    const QString views = QLatin1String(kQueryViewSchema);
    const QString tags = QString::fromLatin1(kApplyTagTable).toLower();
    // In one transaction, other connections see either the old view and grants or the new ones,
    // never a missing view. The advisory lock ends with it.
    inTransaction(admin, QStringLiteral("BEGIN"), [&] {
        // One server at a time rebuilds the view of a database.
        admin.query(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('remoto_consulta'))"));
        admin.executeScript(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1; "
                                           "DROP VIEW IF EXISTS %1.fornecedores; ")
                                .arg(views));
        admin.executeScript(suppliersView(admin, info));
        // The order matters: the grant on all tables covers fornecedores and the tag table too, so
        // their REVOKEs must follow it. The view was just created anew and needs its own grant
        // each time. Tables added later stay unreadable until this runs again.
        admin.executeScript(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA %1 FROM %2; "
                                           "GRANT USAGE ON SCHEMA %1 TO %2; "
                                           "GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2; "
                                           "REVOKE ALL ON %1.fornecedores FROM %2; "
                                           "REVOKE ALL ON %1.%3 FROM %2; "
                                           "REVOKE CREATE ON SCHEMA %1 FROM %2; "
                                           "GRANT USAGE ON SCHEMA %4 TO %2; "
                                           "GRANT SELECT ON %4.fornecedores TO %2")
                                .arg(schema, quotedRole, tags, views));
    });
    // Runs after the commit, so it judges the grants as they now stand.
    requireLimited(admin, info, role);
}

} // namespace cotacao::server
