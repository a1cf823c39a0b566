#pragma once

#include <QIcon>
#include <QSize>
#include <QString>

class QToolButton;
class QWidget;

namespace cotacao::app {

// A flat image button of the command bars: fixed size, a tool tip that is also its accessible
// name, no keyboard focus and no shortcut.
QToolButton *createFlatButton(QWidget *parent, const QString &name, const QString &hint, QSize size,
                              const QIcon &icon = {});

} // namespace cotacao::app
