#pragma once

#include <QDateTime>
#include <QString>

namespace cotacao::data {
class ClientDataSet;
}
namespace cotacao::app::journal {
class JournalingProvider;
}

namespace cotacao::app {

// What the status line at the bottom of the main window tells about the open quotation.
struct ReceiptFigures
{
    bool open = false;
    int answered = 0; // items with a price above zero
    int items = 0;
    QDateTime lastConfirmation; // this run's latest; invalid before the first
    qsizetype waiting = 0;      // changes the server has not confirmed
};

// The line as read aloud, and as shown (the waiting part in red).
struct ReceiptText
{
    QString plain;
    QString rich;
};

ReceiptText textoRecibo(const ReceiptFigures &figures);

// The figures now: the waiting changes are the journal's when it is in use, else the change
// logs'.
ReceiptFigures figurasRecibo(const data::ClientDataSet &items, const data::ClientDataSet &offers,
                             journal::JournalingProvider &journaling);

} // namespace cotacao::app
