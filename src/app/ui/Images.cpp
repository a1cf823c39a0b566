/*
 * Draws SVG resources into transparent pixmaps and wraps them as icons; svgPixmap registers the
 * resources itself, so callers need no earlier initResources call.
 */
#include "Images.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE does not work inside a namespace, so it sits in this function at global scope.
static void initCotacaoResources()
{
    Q_INIT_RESOURCE(cotacao);
}

namespace cotacao::app {

void initResources()
{
    static const bool done = [] {
        initCotacaoResources();
        return true;
    }();
    Q_UNUSED(done);
}

QPixmap svgPixmap(const QString &resource, QSize size, qreal pixelRatio)
{
    initResources();
    // Zero or less asks for the application's ratio, or 1 while there is no application object.
    if (pixelRatio <= 0)
        pixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At ratio 2 a 16 by 16 picture gets 32 by 32 real pixels, while the painter below still works
    // in 16 by 16 units.
    QPixmap pixmap(size * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    // A picture that cannot be read gives a transparent pixmap of the full size, not a null one.
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon svgIcon(const QString &resource, QSize size, const QString &disabledResource)
{
    QIcon icon;
    icon.addPixmap(svgPixmap(resource, size), QIcon::Normal);
    if (!disabledResource.isEmpty())
        icon.addPixmap(svgPixmap(disabledResource, size), QIcon::Disabled);
    return icon;
}

} // namespace cotacao::app
