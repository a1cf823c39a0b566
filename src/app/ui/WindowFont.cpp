#include "WindowFont.h"

#include <QFontDatabase>
#include <QLabel>

#include <algorithm>

namespace cotacao::app {

QFont windowFont()
{
    // Pick the first family really installed: fontconfig answers for any name with its default
    // font, which is far wider than MS Sans Serif.
    static const QString family = [] {
        const QStringList wanted{QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
        for (const QString &name : wanted) {
            if (QFontDatabase::hasFamily(name))
                return name;
        }
        return QString();
    }();
    QFont font;
    if (!family.isEmpty())
        font.setFamily(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void fitRightAlignedLabel(QLabel *label)
{
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    QRect geometry = label->geometry();
    if (needed <= geometry.width())
        return;
    geometry.setLeft(std::max(0, geometry.right() + 1 - needed));
    label->setGeometry(geometry);
}

} // namespace cotacao::app
