#pragma once

#include "app/ui/MessageService.h"

#include <memory>

class TfrmCotacao;

namespace cotacao::app::manual {

// The main window holding a sample quotation, as the manual's pictures show it: answered, and
// with the placements a check would show when `placementChecked`. Nothing in it reaches a server.
std::unique_ptr<TfrmCotacao> demoMainWindow(bool placementChecked = false);

// The manual's windows ask nothing while they are pictured: every message is answered at once.
class SilentMessages final : public MessageService
{
public:
    MessageAnswer show(QWidget *, MessageType, const QString &, MessageButtons buttons, const QString &,
                       std::optional<MessageAnswer>) override;
    QString openFileName(QWidget *, const QString &, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, const QString &, QString *) override { return {}; }
};

} // namespace cotacao::app::manual
