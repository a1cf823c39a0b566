#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace cotacao::data::directory {
struct ClientEntry;
}

namespace cotacao::remote {
class UnknownServerIdentity;
}

namespace cotacao::app::search {

// Forgets the key pinned at oldEndereco's address unless an entry of the directory still
// reaches that address, so that the next connection there asks again. An Endereco that is no
// address has no pin. Throws cotacao::Error when the known servers cannot be written.
void forgetPinIfUnused(const QString &oldEndereco, const QList<data::directory::ClientEntry> &entries);

// Asks the supplier to confirm a server the program does not know yet (No the default); Yes pins
// its key at its address. True on Yes. Throws cotacao::Error when the pin cannot be written.
bool confirmarServidor(QWidget *parent, const remote::UnknownServerIdentity &unknown);

} // namespace cotacao::app::search
