#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace cotacao::app::manual {

// Renders the user manual from its HTML source to a PDF. An image written as
// <img src="tela:NAME"> is a picture of a real window, taken offscreen when the manual is
// built; every other image is a file beside the source or a resource (":/...").
class ManualBuilder final
{
public:
    using WindowFactory = std::function<std::unique_ptr<QWidget>()>;
    using PictureFactory = std::function<QImage()>;

    // One window for the pictures: its factory builds it (filled as the picture needs).
    void addScreenshot(const QString &name, WindowFactory factory);
    // A picture whose window needs company while it is taken (a dialog over its data): the
    // factory builds everything, grabs the window with grabWindow() and lets it all go.
    void addPicture(const QString &name, PictureFactory factory);
    static QImage grabWindow(QWidget &window);
    QStringList screenshotNames() const;

    // Throws cotacao::Error when the source cannot be read, names an unknown picture or the
    // PDF cannot be written.
    void build(const QString &htmlPath, const QString &pdfPath) const;

    // The picture of one window, as the manual shows it.
    QImage screenshot(const QString &name) const;

private:
    QHash<QString, PictureFactory> m_factories;
};

} // namespace cotacao::app::manual
