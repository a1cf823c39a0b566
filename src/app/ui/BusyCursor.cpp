/*
 * Pairs one push with one pop on Qt's stack of override cursors, so nested instances stay busy
 * until the outermost ends.
 */
#include "BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace cotacao::app {

BusyCursor::BusyCursor()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BusyCursor::~BusyCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace cotacao::app
