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

    // One window for the pictures: its factory builds it (filled as the picture needs).
    void addScreenshot(const QString &name, WindowFactory factory);
    QStringList screenshotNames() const;

    // Throws cotacao::Error when the source cannot be read, names an unknown picture or the
    // PDF cannot be written.
    void build(const QString &htmlPath, const QString &pdfPath) const;

    // The picture of one window, as the manual shows it.
    QImage screenshot(const QString &name) const;

private:
    QHash<QString, WindowFactory> m_factories;
};

} // namespace cotacao::app::manual
