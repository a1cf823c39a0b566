#pragma once

#include "ChangeApplier.h"
#include "protocol/ApplyRequest.h"
#include "protocol/Messages.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace cotacao::server {

// An applyUpdates request as the server works with it.
struct ApplyPayload
{
    quint64 id = 0;
    QString provider;     // as the program wrote it, for the log
    ApplyRequest request; // codFor is left to the session
};

// Reads an applyUpdates frame payload by the one fast reader (protocol/ApplyRequest.h) straight
// into the server's form, for the dspCotacaoFornecedorProd and dspCotacaoOferta providers.
// nullopt for anything else, valid or not: the caller then goes the general way, which gives
// the exact answer.
std::optional<ApplyPayload> readApplyPayload(const QByteArray &payload);

// The general way's decoded request in the same form, for a provider that takes changes.
ApplyPayload applyPayloadOf(const protocol::ApplyUpdatesRequest &request, ProviderId provider);

} // namespace cotacao::server
