/*
 * Brings an applyUpdates request into the server's ApplyPayload by two routes: straight from the
 * frame's bytes, or from a request already decoded. Both take the columns from applyTableOf, so
 * the changes are laid out against the same table definition.
 */
#include "ApplyPayload.h"

#include "protocol/ApplyRequest.h"

namespace cotacao::server {

std::optional<ApplyPayload> readApplyPayload(const QByteArray &payload)
{
    std::optional<ProviderId> provider;
    // Called back with the provider's name; besides returning the columns it leaves the id in
    // provider, which is needed again below.
    const auto columnsOf = [&provider](const QString &name) -> const protocol::ChangeColumns * {
        provider = providerByName(name);
        if (!provider || *provider == ProviderId::Consultas)
            return nullptr;
        return &applyTableOf(*provider).columns;
    };
    std::optional<protocol::PlainApplyRequest> read = protocol::readApplyRequest(payload, columnsOf);
    if (!read)
        return std::nullopt;
    ApplyPayload apply;
    apply.id = read->id;
    apply.provider = std::move(read->provider);
    // Dereferenced unchecked: this relies on a successful read having gone through columnsOf and
    // got columns back.
    apply.request.provider = *provider;
    apply.request.maxErrors = read->maxErrors;
    apply.request.changes = std::move(read->changes);
    apply.request.tag = std::move(read->tag);
    return apply;
}

ApplyPayload applyPayloadOf(const protocol::ApplyUpdatesRequest &request, ProviderId provider)
{
    ApplyPayload payload;
    payload.id = request.id;
    payload.provider = request.provider;
    payload.request.provider = provider;
    payload.request.maxErrors = request.maxErrors;
    payload.request.changes = ChangeList::fromChanges(applyTableOf(provider).columns, request.changes);
    payload.request.tag = request.tag;
    return payload;
}

} // namespace cotacao::server
