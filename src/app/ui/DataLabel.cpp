/*
 * Gives the label its own accessible interface, with caption and text as the name and the text
 * alone as the value. The first label constructed registers a factory with Qt, which then calls it
 * when an object needs an interface. The interface asks the label at each query, so it holds no
 * copy that could go stale.
 */
#include "DataLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocumentFragment>

namespace cotacao::app {

namespace {

class AccessibleDataLabel final : public QAccessibleWidget
{
public:
    explicit AccessibleDataLabel(DataLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto *label = static_cast<const DataLabel *>(widget());
        if (kind == QAccessible::Name)
            return label->spokenText();
        if (kind == QAccessible::Value)
            return label->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *dataLabelInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String(DataLabel::staticMetaObject.className()))
        if (auto *label = qobject_cast<DataLabel *>(object))
            return new AccessibleDataLabel(label);
    // Null tells Qt that this factory has nothing for the object, and it goes on looking
    // elsewhere.
    return nullptr;
}

void installInterfaceOnce()
{
    // The initialiser of a local static runs on the first call only, so later labels do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(dataLabelInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

DataLabel::DataLabel(const QString &caption, QWidget *parent)
    : QLabel(parent)
    , m_caption(caption)
{
    installInterfaceOnce();
}

QString DataLabel::spokenText() const
{
    // A line with a coloured part is heard as its words.
    const QString shown = textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
    return shown.isEmpty() ? m_caption : m_caption + QStringLiteral(": ") + shown;
}

} // namespace cotacao::app
