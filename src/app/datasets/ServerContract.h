#pragma once

namespace cotacao::remote {
class SocketConnection;
}

namespace cotacao::app::datasets {

// The providers of the remote purchasing server that the program uses.
inline constexpr char kDspConsultas[] = "dspConsultas";                         // command texts
inline constexpr char kDspCotacaoFornecedorProd[] = "dspCotacaoFornecedorProd"; // quotation items
inline constexpr char kDspCotacaoOferta[] = "dspCotacaoOferta";                 // product offers

// sckCompras as the main window sets it up: host "localhost", port 211, the server's name and
// GUID; not connected.
void configureConnection(remote::SocketConnection &connection);

} // namespace cotacao::app::datasets
