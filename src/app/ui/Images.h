#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace cotacao::app {

// The program's pictures live in its resources as SVG; they are drawn at the size asked for
// (and the screen's pixel ratio), so they stay sharp on any screen.
void initResources();
QPixmap svgPixmap(const QString &resource, QSize size, qreal pixelRatio = 0);
// An icon from its normal picture and, when given, the one for the disabled look.
QIcon svgIcon(const QString &resource, QSize size, const QString &disabledResource = {});

} // namespace cotacao::app
