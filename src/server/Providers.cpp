/*
 * Turns provider names and parameters into typed values and reads the items and offers of a
 * quotation. The four readers first call requireOwnQuotation and then run a query that filters by
 * quotation code alone, so that call is what keeps one supplier from reading another's rows. The
 * read and reply forms share the SQL and the field lists; they differ in building a packet or
 * encoding raw rows straight to bytes. Unusable input ends in a Refusal, except an unknown
 * provider name, which gives nullopt.
 */
#include "Providers.h"

#include "Packets.h"
#include "Refusal.h"

#include "protocol/Contract.h"

namespace cotacao::server {

using data::FieldDef;

std::optional<ProviderId> providerByName(const QString &name)
{
    if (name.compare(QLatin1String(protocol::kDspConsultas), Qt::CaseInsensitive) == 0)
        return ProviderId::Consultas;
    if (name.compare(QLatin1String(protocol::kDspCotacaoFornecedorProd), Qt::CaseInsensitive) == 0)
        return ProviderId::Itens;
    if (name.compare(QLatin1String(protocol::kDspCotacaoOferta), Qt::CaseInsensitive) == 0)
        return ProviderId::Ofertas;
    return std::nullopt;
}

int codCotacaoParam(const QVariantMap &params)
{
    // The first key that matches decides, in the map's sorted order: with both CODCOTACAO and
    // CodCotacao present the upper-case one is used, and if its value is unusable the other is not
    // tried.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (it.key().compare(QLatin1String(protocol::kParamCodCotacao), Qt::CaseInsensitive) != 0)
            continue;
        const QVariant &value = it.value();
        if (value.typeId() == QMetaType::Int)
            return value.toInt();
        // A text such as " 42 " gives 42. "4x", an empty text or a number beyond the range of int
        // leaves ok false and reaches the refusal below, as does a value of any other type, a
        // 64-bit integer included.
        if (value.typeId() == QMetaType::QString) {
            bool ok = false;
            const int code = value.toString().trimmed().toInt(&ok);
            if (ok)
                return code;
        }
        throw Refusal(QStringLiteral("O parâmetro CodCotacao deve ser um número inteiro."));
    }
    throw Refusal(QStringLiteral("Falta o parâmetro CodCotacao."));
}

const QList<FieldDef> &itemFields()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QList<FieldDef> fields = protocol::fieldDefsOf(protocol::itemColumns());
    return fields;
}

const QList<FieldDef> &offerFields()
{
    static const QList<FieldDef> fields = protocol::fieldDefsOf(protocol::offerColumns());
    return fields;
}

// lockForWrite needs an open transaction around the call and the write that follows, since
// PostgreSQL drops the row lock when the transaction ends. On the other engine the flag changes
// nothing.
QuotationState requireOwnQuotation(SqlConnection &db, int codFor, int codCotacao, bool lockForWrite)
{
    // On PostgreSQL the share lock keeps the quotation from being closed while a change is written.
    const bool lock = lockForWrite && db.engine() == Engine::Postgres;
    const SqlRows rows = db.query(lock ? QStringLiteral("SELECT CodFor, Status FROM CotacaoFornecedor "
                                                        "WHERE CodCotacao = $1 FOR SHARE")
                                       : QStringLiteral("SELECT CodFor, Status FROM CotacaoFornecedor "
                                                        "WHERE CodCotacao = $1"),
                                  {codCotacao});
    if (rows.rows.isEmpty())
        throw Refusal(QStringLiteral("A cotação %1 não existe.").arg(codCotacao));
    QuotationState state;
    state.codFor = rows.rows.first().at(0).toInt();
    state.status = rows.rows.first().at(1).isNull() ? 0 : rows.rows.first().at(1).toInt();
    // A null CodFor has already become 0 in state, hence the separate null test: without it a
    // session with code 0 would pass as the owner of a quotation that has no supplier.
    if (rows.rows.first().at(0).isNull() || state.codFor != codFor)
        throw Refusal(QStringLiteral("A cotação %1 não pertence a este fornecedor.").arg(codCotacao));
    return state;
}

namespace {

QString itemsQuery()
{
    // The left joins keep an item whose product, description or manufacturer row is missing, with
    // nulls in those columns; inner joins would drop it from the quotation.
    return QStringLiteral("SELECT CP.CodCotacao, CP.CodPro, CP.Qtd, CP.Preco, CP.Observacao, P.CodProFabr, "
                          "D.DescDescPro, F.DesFabr, P.CNA FROM CotacaoFornecedorProd CP "
                          "LEFT JOIN Produtos P ON P.CodPro = CP.CodPro "
                          "LEFT JOIN DescProd D ON D.CodDescPro = P.CodDescPro "
                          "LEFT JOIN Fabricantes F ON F.CodFabr = P.CodFabr "
                          "WHERE CP.CodCotacao = $1 ORDER BY CP.CodPro");
}

QString offersQuery()
{
    return QStringLiteral("SELECT CodOferta, CodCotacao, CodPro, CodProFabr, Fabricante, Valor, Estoque "
                          "FROM CotacaoOferta WHERE CodCotacao = $1 ORDER BY CodPro, CodOferta");
}

} // namespace

data::DataPacket readItems(SqlConnection &db, int codFor, int codCotacao)
{
    requireOwnQuotation(db, codFor, codCotacao, false);
    return packetWithFields(db.query(itemsQuery(), {codCotacao}), itemFields());
}

data::DataPacket readOffers(SqlConnection &db, int codFor, int codCotacao)
{
    requireOwnQuotation(db, codFor, codCotacao, false);
    return packetWithFields(db.query(offersQuery(), {codCotacao}), offerFields());
}

QByteArray itemsReply(SqlConnection &db, int codFor, int codCotacao, quint64 id)
{
    requireOwnQuotation(db, codFor, codCotacao, false);
    return replyWithFields(id, db.queryRaw(itemsQuery(), {codCotacao}), itemFields());
}

QByteArray offersReply(SqlConnection &db, int codFor, int codCotacao, quint64 id)
{
    requireOwnQuotation(db, codFor, codCotacao, false);
    return replyWithFields(id, db.queryRaw(offersQuery(), {codCotacao}), offerFields());
}

} // namespace cotacao::server
