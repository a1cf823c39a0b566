/*
 * Keeps the pinned server keys in step with the directory: a Yes from the user stores a key at its
 * address, and a changed or removed entry drops the pin once nothing else reaches that address.
 */
#include "ServerPins.h"

#include "app/ui/MessageService.h"
#include "data/Error.h"
#include "data/directory/ClientEntries.h"
#include "remote/KnownServers.h"
#include "remote/ServerIdentityCheck.h"

#include <optional>

namespace cotacao::app::search {

namespace {

std::optional<QString> addressOf(const QString &endereco)
{
    try {
        return remote::pinAddress(endereco);
    } catch (const Error &) {
        return std::nullopt;
    }
}

} // namespace

void forgetPinIfUnused(const QString &oldEndereco, const QList<data::directory::ClientEntry> &entries)
{
    const std::optional<QString> address = addressOf(oldEndereco);
    if (!address)
        return;
    // Entries are compared by converted address, not by their stored text. One that is no address
    // gives nullopt, which never equals the address found above, so it cannot keep a pin alive.
    for (const data::directory::ClientEntry &entry : entries)
        if (addressOf(entry.endereco) == address)
            return;
    remote::KnownServers().forget(*address);
}

bool confirmarServidor(QWidget *parent, const remote::UnknownServerIdentity &unknown)
{
    if (!messages().confirm(parent, unknown.question(), MessageAnswer::No))
        return false;
    remote::KnownServers().pin(unknown.address(), unknown.fingerprint());
    return true;
}

} // namespace cotacao::app::search
