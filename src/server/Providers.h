#pragma once

#include "Sql.h"
#include "data/Provider.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace cotacao::server {

// The three providers of the purchasing server.
enum class ProviderId { Consultas, Itens, Ofertas };

// Provider names are matched without regard to case; nullopt for an unknown one.
std::optional<ProviderId> providerByName(const QString &name);

// The integer parameter CodCotacao (name matched without regard to case). Throws Refusal.
int codCotacaoParam(const QVariantMap &params);

// The reply columns of the items and offers providers.
const QList<data::FieldDef> &itemFields();
const QList<data::FieldDef> &offerFields();

// The session supplier's quotation: throws Refusal when it does not exist or is another's.
struct QuotationState
{
    int codFor = 0;
    int status = 0;
};
QuotationState requireOwnQuotation(SqlConnection &db, int codFor, int codCotacao, bool lockForWrite);

data::DataPacket readItems(SqlConnection &db, int codFor, int codCotacao);
data::DataPacket readOffers(SqlConnection &db, int codFor, int codCotacao);
// The same as the CBOR bytes of the getRecords reply with this id, written from the rows.
QByteArray itemsReply(SqlConnection &db, int codFor, int codCotacao, quint64 id);
QByteArray offersReply(SqlConnection &db, int codFor, int codCotacao, quint64 id);

} // namespace cotacao::server
