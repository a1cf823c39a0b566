#pragma once

#include "QuotationOpener.h"

#include <QString>

#include <functional>
#include <memory>

namespace cotacao::remote {
class SocketConnection;
}

namespace cotacao::app::search {

// What the search hands over when an opening replaces the main window's quotation: the
// connection it listed on, and the supplier's code (CODFOR) on that server.
struct ConnectionHandover
{
    std::unique_ptr<remote::SocketConnection> connection;
    int codFor = 0;
};

// The main window's side of an opening, given to the search window that runs it. The search
// window hands back through it and never touches the main window's controls.
struct QuotationReceiver
{
    QuotationDataSets dataSets; // filled by the opening
    // Runs once, just before the datasets are first touched: takes the connection over and
    // answers with the connection the rest of the search reaches the server through.
    std::function<remote::SocketConnection &(ConnectionHandover handover)> takeOver;
    // The quotation is open in the datasets; `empresa` is its company.
    std::function<void(const QString &empresa)> opened;
};

} // namespace cotacao::app::search
