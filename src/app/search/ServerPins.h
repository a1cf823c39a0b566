#pragma once

#include <QList>
#include <QString>

namespace cotacao::data::directory {
struct ClientEntry;
}

namespace cotacao::app::search {

// Forgets the key pinned at oldEndereco's address unless an entry of the directory still
// reaches that address, so that the next connection there asks again. An Endereco that is no
// address has no pin. Throws cotacao::Error when the known servers cannot be written.
void forgetPinIfUnused(const QString &oldEndereco, const QList<data::directory::ClientEntry> &entries);

} // namespace cotacao::app::search
