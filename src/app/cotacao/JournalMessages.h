#pragma once

#include <QString>

class QWidget;

namespace cotacao::app {

// The journal of sent changes could not be used: said once, answering goes on without it.
void avisarDiarioIndisponivel(QWidget *parent, const QString &motivo);

} // namespace cotacao::app
