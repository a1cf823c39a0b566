/*
 * Registers the manual's pictures with the builder, each as a name and a factory. Entries given to
 * addScreenshot return a live window, and those given to addPicture return a QImage that is
 * already drawn.
 */
#include "ManualScreens.h"

#include "ManualBuilder.h"
#include "ManualDemo.h"
#include "ManualDialogs.h"

#include "app/untCotacao.h"
#include "app/untPesquisaCotacao.h"

namespace cotacao::app::manual {

// The windows the manual shows, by the name its source uses in <img src="tela:NAME">.
void addManualScreenshots(ManualBuilder &builder)
{
    builder.addScreenshot(QStringLiteral("principal-vazia"), [] { return std::make_unique<TfrmCotacao>(); });
    builder.addScreenshot(QStringLiteral("principal"), [] { return demoMainWindow(); });
    builder.addScreenshot(QStringLiteral("colocacao"), [] { return demoMainWindow(true); });
    // A search window straight from its constructor; the entry after it shows the same window
    // class with a client chosen and two quotations listed.
    builder.addScreenshot(QStringLiteral("pesquisa"), [] { return std::make_unique<TfrmPesquisaCotacao>(); });
    builder.addScreenshot(QStringLiteral("pesquisa-cotacoes"), [] { return demoSearchWindow(); });
    builder.addPicture(QStringLiteral("cadastro"), [] { return registrationPicture(); });
    builder.addPicture(QStringLiteral("oferta"), [] { return offerPicture(); });
    builder.addPicture(QStringLiteral("conferir"), [] { return importPreviewPicture(); });
}

} // namespace cotacao::app::manual
