// The user manual: built from its source with pictures of the real windows, and every picture
// its source asks for exists.
#include "RecordingMessages.h"

#include "app/manual/ManualBuilder.h"
#include "app/manual/ManualScreens.h"
#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using cotacao::app::manual::ManualBuilder;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. The callers need
// no separate open check, because their tests for the %PDF- prefix or for non-empty text then
// fail.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts page objects by searching the raw bytes, so it relies on the page dictionaries being
// written uncompressed. Latin-1 maps each byte to one character, so binary streams pass through
// the search without decoding errors.
int pageCount(const QByteArray &pdf)
{
    // A "/Type /Page" entry is counted, while "/Type /Pages", the node that groups pages, is not.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page\\b(?!s)"));
    return int(QString::fromLatin1(pdf).count(page));
}

} // namespace

// Three of the tests run a ManualBuilder on files in a temporary directory. The other two check
// the project's own manual, and find it through environment variables.
class ManualTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rendersTheSourceWithWindowPictures();
    void anUnknownPictureStopsTheBuild();
    void aMissingSourceStopsTheBuild();
    void theManualAsksOnlyForKnownWindows();
    void theBuildPutsTheManualBesideTheProgram();

private:
    RecordingMessages m_messages;
    std::unique_ptr<ScopedMessageService> m_service;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QDir m_dir;
};

// Qt Test calls this before each test function, so each one starts with an empty directory and its
// own message service scope.
void ManualTest::init()
{
    m_service = std::make_unique<ScopedMessageService>(m_messages);
    m_tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tempDir->isValid());
    m_dir = QDir(m_tempDir->path());
}

// The scope holds a reference to m_messages, so it is ended here while that member is still alive.
void ManualTest::cleanup()
{
    m_tempDir.reset();
    m_service.reset();
}

void ManualTest::rendersTheSourceWithWindowPictures()
{
    const QString source = m_dir.filePath(QStringLiteral("manual.html"));
    QFile html(source);
    QVERIFY(html.open(QIODevice::WriteOnly));
    // The forced page break is what makes the expected page count 2. The width of 300 applies to
    // the picture in the text, not to the screenshot itself.
    html.write("<html><body><h1>Ajuda</h1><p>Janela:</p><p><img src=\"tela:teste\" width=\"300\"></p>"
               "<p style=\"page-break-before: always\">Segunda página, com acentuação.</p></body></html>");
    // Closing flushes the text to disk before the builder opens the same path.
    html.close();
    ManualBuilder builder;
    int built = 0;
    builder.addScreenshot(QStringLiteral("teste"), [&] {
        ++built;
        auto label = std::make_unique<QLabel>(QStringLiteral("Uma janela"));
        label->resize(200, 80);
        return label;
    });
    const QString pdf = m_dir.filePath(QStringLiteral("manual.pdf"));
    builder.build(source, pdf);
    // The count is compared before the later screenshot call, so it covers the build alone: one
    // picture in the source, one window made.
    QCOMPARE(built, 1);
    const QByteArray bytes = readAll(pdf);
    QVERIFY(bytes.startsWith("%PDF-"));
    QCOMPARE(pageCount(bytes), 2);
    QVERIFY(bytes.contains("/Subtype /Image"));
    // The picture keeps the label's own 200 by 80, whatever width the source gave it.
    QCOMPARE(builder.screenshot(QStringLiteral("teste")).size(), QSize(200, 80));
}

void ManualTest::anUnknownPictureStopsTheBuild()
{
    const QString source = m_dir.filePath(QStringLiteral("manual.html"));
    QFile html(source);
    QVERIFY(html.open(QIODevice::WriteOnly));
    html.write("<html><body><img src=\"tela:inexistente\"></body></html>");
    html.close();
    ManualBuilder builder;
    try {
        builder.build(source, m_dir.filePath(QStringLiteral("manual.pdf")));
        // QFAIL is reached when nothing was thrown. An exception of another type is not caught
        // below and also fails the test.
        QFAIL("the build went on without the picture");
    } catch (const cotacao::Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("inexistente")), qPrintable(e.message()));
    }
    // The failed build must not leave a PDF behind.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("manual.pdf"))));
}

void ManualTest::aMissingSourceStopsTheBuild()
{
    ManualBuilder builder;
    QVERIFY_THROWS_EXCEPTION(cotacao::Error, builder.build(m_dir.filePath(QStringLiteral("nada.html")),
                                                           m_dir.filePath(QStringLiteral("manual.pdf"))));
}

void ManualTest::theManualAsksOnlyForKnownWindows()
{
    // With the variable unset the path starts at the root directory, and the non-empty check below
    // reports it.
    const QString source = qEnvironmentVariable("COTACAO_SOURCE_DIR") + QStringLiteral("/resources/manual/manual.html");
    const QString html = QString::fromUtf8(readAll(source));
    QVERIFY(!html.isEmpty());
    ManualBuilder builder;
    cotacao::app::manual::addManualScreenshots(builder);
    // The capture is the name alone: src="tela:principal" gives principal.
    static const QRegularExpression picture(QStringLiteral("src=\"tela:([^\"]+)\""));
    QStringList asked;
    for (const QRegularExpressionMatch &match : picture.globalMatch(html))
        asked << match.captured(1);
    // Without this check, a pattern that no longer matched the source would let the loop pass with
    // nothing tested.
    QVERIFY(!asked.isEmpty());
    for (const QString &name : std::as_const(asked)) {
        // The name is checked before the picture is asked for, so a failure names the unknown
        // window.
        QVERIFY2(builder.screenshotNames().contains(name), qPrintable(name));
        const QImage image = builder.screenshot(name);
        QVERIFY2(image.width() > 300 && image.height() > 150, qPrintable(name)); // the offer dialog is 197 high
    }
    // The main window with its sample quotation shows rows.
    const QImage filled = builder.screenshot(QStringLiteral("principal"));
    const QImage empty = builder.screenshot(QStringLiteral("principal-vazia"));
    // With equal sizes, the inequality below can come from the window contents alone.
    QCOMPARE(filled.size(), empty.size());
    QVERIFY(filled != empty);
}

void ManualTest::theBuildPutsTheManualBesideTheProgram()
{
    // Nothing is built here: the PDF must already be in the program directory when the test runs.
    const QByteArray pdf = readAll(qEnvironmentVariable("COTACAO_BIN_DIR") + QStringLiteral("/manual.pdf"));
    QVERIFY2(pdf.startsWith("%PDF-"), "bin/manual.pdf is missing or not a PDF");
    QVERIFY(pageCount(pdf) >= 5);
    QVERIFY(pdf.contains("/Subtype /Image"));
}

// The pictures come from widgets, so the test needs a full QApplication.
QTEST_MAIN(ManualTest)
#include "test_manual.moc"
