/*
 * Builds a tool button owned by its parent; without an icon it is set to show text, which the
 * caller supplies afterwards.
 */
#include "FlatButton.h"

#include <QToolButton>

namespace cotacao::app {

QToolButton *createFlatButton(QWidget *parent, const QString &name, const QString &hint, QSize size, const QIcon &icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(size);
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    if (!icon.isNull()) {
        button->setIcon(icon);
        // The icon is 9 pixels smaller than the button each way: a 25 by 25 button gets a 16 by 16
        // icon.
        button->setIconSize(size - QSize(9, 9));
    }
    return button;
}

} // namespace cotacao::app
