#pragma once

#include "DataSource.h"

#include "data/ClientDataSet.h"

#include <QLineEdit>
#include <QPointer>

namespace cotacao::app {

// A line edit bound to one field of a data source's current row. Typing puts the dataset into
// edit state; the text goes into the field when the edit loses the focus or updateRecord() runs.
// Esc puts the field's stored value back. The edit may turn letters to upper case, take the
// field's size as its maximum length, use an input mask and show a password character.
// Numbers show and read in the regional format; a text that is not a number is refused when
// the edit is left (the conversion error goes to the default error display, the focus stays).
class DBEdit final : public QLineEdit
{
    Q_OBJECT

public:
    explicit DBEdit(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_field; }

    // 0 (the default): the maximum length is the text field's size.
    void setEditMaxLength(int length);
    // A mask in the form "99.999.999/9999-99": each "9" takes one digit or stays blank (shown
    // as "_"), every other character is fixed and stored with the value.
    void setEditMask(const QString &mask);
    const QString &editMask() const { return m_mask; }
    void setUpperCase(bool on) { m_upperCase = on; }
    void setPasswordChar(QChar c);

    // The text as a masked edit reports it: punctuation in place, every blank position a space.
    QString maskedText() const;
    // Empties the edit as if the user had deleted its text.
    void clearValue();
    // Writes a changed text into the field of the current row; throws cotacao::Error for a text
    // that is not a number of a number field.
    void updateRecord();
    // Shows the field's stored value again, dropping what was typed.
    void reload();

signals:
    // The focus went to another control of the window, after the text was written.
    void exited();

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onTextEdited();
    void onStateChanged(data::DataSetState state);
    void onRowChanged(int viewRow);
    void applyMaxLength();
    QVariant valueOfText() const;
    bool textReadsAsValue() const;
    data::ClientDataSet *boundDataSet() const;
    const data::FieldDef *boundField() const;

    QPointer<DataSource> m_source;
    QString m_field;
    QString m_mask;
    int m_editMaxLength = 0;
    bool m_upperCase = false;
    bool m_modified = false;
    bool m_selfChange = false;
};

// The Qt input mask for a mask of the form above.
QString qtInputMask(const QString &editMask);

} // namespace cotacao::app
