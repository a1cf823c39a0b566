#pragma once

#include <QImage>

#include <memory>

class TfrmPesquisaCotacao;

namespace cotacao::app::manual {

// The search window after a client was chosen and its server listed two open quotations.
std::unique_ptr<TfrmPesquisaCotacao> demoSearchWindow();

// The registration dialog holding a new client's entry, as typed before Confirmar.
QImage registrationPicture();

// The offer dialog over the sample quotation, with an offer typed for its first item.
QImage offerPicture();

// The import's preview over the sample quotation, with new prices, an unchanged item and a
// negative price.
QImage importPreviewPicture();

} // namespace cotacao::app::manual
