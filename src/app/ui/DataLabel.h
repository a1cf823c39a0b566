#pragma once

#include <QLabel>

namespace cotacao::app {

// A label that shows data (a company, a progress): assistive technology hears its caption and
// the text it shows now ("Situação: 3 de 9"), not the caption alone. The widget's own accessible
// name stays empty, so that Qt announces every new text as a change of name.
class DataLabel final : public QLabel
{
    Q_OBJECT

public:
    DataLabel(const QString &caption, QWidget *parent = nullptr);

    // What the label is heard as: the caption, then ": " and the text when there is one.
    QString spokenText() const;

private:
    QString m_caption;
};

} // namespace cotacao::app
