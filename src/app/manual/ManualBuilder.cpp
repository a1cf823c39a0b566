/*
 * Turns an HTML text into an A4 PDF whose window pictures are drawn on demand. Factories are
 * registered by name first; building then scans the HTML for image sources, runs the factory
 * behind each "tela:" one and hands the framed result to the document before the HTML is set and
 * printed. Pictures are not kept, so each request runs its factory again.
 */
#include "ManualBuilder.h"

#include "app/ui/Images.h"
#include "data/Error.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

namespace cotacao::app::manual {

namespace {

const QString kScheme = QStringLiteral("tela");

QString readSource(const QString &htmlPath)
{
    QFile file(htmlPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível ler o texto do manual %1: %2").arg(htmlPath, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

QStringList imageSources(const QString &html)
{
    // Only a src in double quotes matches; <img src="tela:oferta"> gives "tela:oferta".
    static const QRegularExpression img(QStringLiteral(R"re(<img\b[^>]*\bsrc\s*=\s*"([^"]+)")re"),
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList sources;
    for (const QRegularExpressionMatch &match : img.globalMatch(html))
        sources.append(match.captured(1));
    // A picture used twice in the text is taken once.
    sources.removeDuplicates();
    return sources;
}

// A thin grey line around the picture: a white dialog would otherwise melt into the page.
void framePicture(QImage &image)
{
    if (image.isNull())
        return;
    QPainter painter(&image);
    // The painter works in logical units: an 800-pixel image at ratio 2 is 400 wide, so the pen is
    // 2, the inset 1 and the rectangle 398 wide, which keeps the whole line inside the image.
    const qreal width = qMax(1.0, image.devicePixelRatio());
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), width));
    const qreal inset = width / 2;
    painter.drawRect(QRectF(inset, inset, image.width() / image.devicePixelRatio() - width,
                            image.height() / image.devicePixelRatio() - width));
}

} // namespace

void ManualBuilder::addScreenshot(const QString &name, WindowFactory factory)
{
    addPicture(name, [factory = std::move(factory)] {
        std::unique_ptr<QWidget> window = factory();
        return grabWindow(*window);
    });
}

void ManualBuilder::addPicture(const QString &name, PictureFactory factory)
{
    m_factories.insert(name, std::move(factory));
}

QImage ManualBuilder::grabWindow(QWidget &window)
{
    // Must be set before show(), or the window would appear on the screen; the events processed
    // next let layout and pending updates finish before the grab. The window is closed but still
    // belongs to the caller.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    window.close();
    return image;
}

QStringList ManualBuilder::screenshotNames() const
{
    QStringList names = m_factories.keys();
    names.sort();
    return names;
}

QImage ManualBuilder::screenshot(const QString &name) const
{
    const auto found = m_factories.constFind(name);
    if (found == m_factories.constEnd())
        throw Error(QStringLiteral("O manual pede a tela \"%1\", que não está na lista de telas.").arg(name));
    QImage image = (*found)();
    framePicture(image);
    return image;
}

void ManualBuilder::build(const QString &htmlPath, const QString &pdfPath) const
{
    initResources(); // the manual shows the buttons' pictures
    const QString html = readSource(htmlPath);
    QTextDocument document;
    // The final slash makes relative image paths resolve inside the source's folder rather than
    // its parent.
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(htmlPath).absolutePath() + u'/'));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    for (const QString &source : imageSources(html)) {
        const QUrl url(source);
        // For "tela:oferta" the path is "oferta", the registered name; an unknown name throws
        // here, before the PDF is opened.
        if (url.scheme() == kScheme)
            document.addResource(QTextDocument::ImageResource, url, screenshot(url.path()));
    }
    document.setHtml(html);

    QPdfWriter writer(pdfPath);
    writer.setTitle(QStringLiteral("Cotação de produtos - Manual do usuário"));
    writer.setCreator(QStringLiteral("cotacao"));
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter));
    writer.setResolution(300);
    document.print(&writer);
    // print() returns no result, so a missing or empty file is what counts as failure.
    if (!QFileInfo(pdfPath).isFile() || QFileInfo(pdfPath).size() == 0)
        throw Error(QStringLiteral("Não foi possível gravar o manual em %1.").arg(pdfPath));
}

} // namespace cotacao::app::manual
