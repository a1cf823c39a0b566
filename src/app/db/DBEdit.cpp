/*
 * Ties a line edit to one field of the dataset behind a DataSource. Typing marks the text as
 * modified and puts a browsing dataset into edit state, while updateRecord(), run on focus loss,
 * converts the text and writes the field. In the other direction the source's signals lead to
 * reload(), which overwrites the text from the field. Two flags keep these paths apart: m_modified
 * protects typed text from a mere row change, and m_selfChange mutes reload() while the edit
 * itself is changing the dataset.
 */
#include "DBEdit.h"

#include "DataSource.h"
#include "FieldText.h"

#include "app/ui/HandlerGuard.h"
#include "data/Error.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace cotacao::app {

namespace {

constexpr QChar kBlank = QLatin1Char('_');

// Runs f with the edit's own notifications from the dataset ignored.
template<typename F>
void selfChange(bool &flag, F &&f)
{
    // The old value is restored rather than false, so nested calls keep the flag set until the
    // outermost one ends, also when f throws.
    const bool old = flag;
    flag = true;
    try {
        f();
    } catch (...) {
        flag = old;
        throw;
    }
    flag = old;
}

} // namespace

// Yields exactly one mask position per input character, which maskedText() relies on when it
// compares by index. "99/99-9" becomes "00/00-0;_"; a character that Qt would read as a mask code
// gets a backslash and stays literal.
QString qtInputMask(const QString &editMask)
{
    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><![]{}\\;");
    QString mask;
    for (QChar c : editMask) {
        if (c == QLatin1Char('9'))
            mask += QLatin1Char('0'); // a digit or a blank
        else if (qtMeta.contains(c))
            mask += QLatin1Char('\\') + c;
        else
            mask += c;
    }
    return mask + QLatin1Char(';') + kBlank;
}

DBEdit::DBEdit(QWidget *parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &DBEdit::onTextEdited);
}

void DBEdit::setDataSource(DataSource *source)
{
    // Without this the previous source would go on reloading the edit.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &DataSource::datasetReset, this, &DBEdit::reload);
        connect(m_source, &DataSource::currentChanged, this, &DBEdit::reload);
        connect(m_source, &DataSource::rowChanged, this, &DBEdit::onRowChanged);
        connect(m_source, &DataSource::stateChanged, this, &DBEdit::onStateChanged);
    }
    applyMaxLength();
    reload();
}

void DBEdit::setDataField(const QString &fieldName)
{
    m_field = fieldName;
    applyMaxLength();
    reload();
}

void DBEdit::setEditMaxLength(int length)
{
    m_editMaxLength = length;
    applyMaxLength();
}

void DBEdit::setEditMask(const QString &mask)
{
    m_mask = mask;
    setInputMask(mask.isEmpty() ? QString() : qtInputMask(mask));
    reload();
}

void DBEdit::setPasswordChar(QChar c)
{
    setEchoMode(c.isNull() ? QLineEdit::Normal : QLineEdit::Password);
    setStyleSheet(c.isNull() ? QString() : QStringLiteral("lineedit-password-character: %1").arg(c.unicode()));
}

QString DBEdit::maskedText() const
{
    if (m_mask.isEmpty())
        return text();
    // displayText() still holds the blanks, while text() would drop them and shift the
    // punctuation. With mask "99/99" a shown "1_/__" comes back as "1 /  ".
    QString shown = displayText();
    for (int i = 0; i < shown.size() && i < m_mask.size(); ++i) {
        if (m_mask.at(i) == QLatin1Char('9') && shown.at(i) == kBlank)
            shown[i] = QLatin1Char(' ');
    }
    return shown;
}

data::ClientDataSet *DBEdit::boundDataSet() const
{
    return m_source && !m_field.isEmpty() ? m_source->dataSet() : nullptr;
}

const data::FieldDef *DBEdit::boundField() const
{
    const data::ClientDataSet *dataSet = boundDataSet();
    const int index = dataSet ? dataSet->fieldIndex(m_field) : -1;
    return index >= 0 ? &dataSet->fields().at(index) : nullptr;
}

void DBEdit::applyMaxLength()
{
    if (!m_mask.isEmpty())
        return; // the mask fixes the length
    int length = m_editMaxLength;
    data::ClientDataSet *dataSet = boundDataSet();
    // An explicit length wins over the field's size. When neither gives a positive number, the
    // limit falls back to 32767, QLineEdit's own default.
    if (length == 0 && dataSet && dataSet->fieldIndex(m_field) >= 0)
        length = dataSet->field(m_field).size;
    setMaxLength(length > 0 ? length : 32767);
}

// Converts without touching the dataset, so textReadsAsValue() can use it as a mere test. An
// emptied text field yields a null QVariant, not an empty string; a partly filled mask is returned
// whole, with spaces at its blanks.
QVariant DBEdit::valueOfText() const
{
    if (const data::FieldDef *field = boundField(); field && field->type != data::FieldType::Text)
        return valueFromText(*field, text()); // a text that is not a number throws
    if (m_mask.isEmpty())
        return text().isEmpty() ? QVariant() : QVariant(text());
    // A mask with no position filled in is no value at all.
    const QString shown = maskedText();
    for (int i = 0; i < shown.size() && i < m_mask.size(); ++i) {
        if (m_mask.at(i) == QLatin1Char('9') && shown.at(i) != QLatin1Char(' '))
            return shown;
    }
    return {};
}

void DBEdit::reload()
{
    if (m_selfChange)
        return;
    QString value;
    data::ClientDataSet *dataSet = boundDataSet();
    // A row being inserted has values to show even if the dataset still counts as empty.
    if (dataSet && dataSet->isActive() && (!dataSet->isEmpty() || dataSet->state() == data::DataSetState::Insert)) {
        try {
            const data::FieldDef *field = boundField();
            value = field ? editText(*field, dataSet->value(m_field)) : dataSet->value(m_field).toString();
        } catch (const Error &) {
            value.clear();
        }
    }
    setText(value);
    if (!m_mask.isEmpty())
        setCursorPosition(0); // typing into a mask starts at its first position
    m_modified = false;
}

void DBEdit::onRowChanged(int viewRow)
{
    // Another edit wrote its field; what is typed here is kept.
    data::ClientDataSet *dataSet = boundDataSet();
    if (!m_modified && dataSet && viewRow == dataSet->currentViewRow())
        reload();
}

void DBEdit::onStateChanged(data::DataSetState state)
{
    // Entering edit state brings no new values, and a reload then would wipe text being typed. The
    // other states may mean a different row or restored values.
    if (state != data::DataSetState::Edit)
        reload();
}

void DBEdit::onTextEdited()
{
    if (m_upperCase && m_mask.isEmpty()) {
        QString upper = text();
        for (QChar &c : upper)
            c = c.toUpper();
        if (upper != text()) {
            const int position = cursorPosition();
            // setText() does not emit textEdited, so this does not recurse, but it moves the
            // cursor to the end; hence the saved position. Upper-casing by single QChar keeps the
            // length, so that position still fits.
            setText(upper);
            setCursorPosition(position);
        }
    }
    m_modified = true;
    data::ClientDataSet *dataSet = boundDataSet();
    if (!dataSet || dataSet->state() != data::DataSetState::Browse)
        return;
    guarded(this, [&] {
        try {
            // The signals raised by edit() would otherwise reload the old value over the character
            // just typed. selfChange() has reset the flag by the time the catch block runs, so the
            // reload there takes effect.
            selfChange(m_selfChange, [&] { dataSet->edit(); });
        } catch (...) {
            reload();
            throw;
        }
    });
}

void DBEdit::clearValue()
{
    setText(QString());
    // setText() bypasses onTextEdited(), so the flag is set by hand. The dataset stays in browse
    // state until updateRecord() calls edit().
    m_modified = true;
}

void DBEdit::updateRecord()
{
    data::ClientDataSet *dataSet = boundDataSet();
    if (!m_modified || !dataSet)
        return;
    // A conversion error thrown here leaves the dataset's state alone and m_modified set, so the
    // next attempt tries the same text again.
    const QVariant value = valueOfText(); // before the row changes state
    selfChange(m_selfChange, [&] {
        if (dataSet->state() == data::DataSetState::Browse)
            dataSet->edit();
        dataSet->setValue(m_field, value);
    });
    m_modified = false;
}

bool DBEdit::textReadsAsValue() const
{
    try {
        valueOfText();
        return true;
    } catch (const Error &) {
        return false;
    }
}

void DBEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Like the exit of a control: only when the focus moves within the window. A text that is
    // not a value waits while another window is active, and is reported when the edit is left.
    const bool exits = event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    // On a switch to another window or a popup, a readable text is still written; only an
    // unreadable one is left for later.
    if (!exits && !textReadsAsValue())
        return;
    bool written = false;
    guarded(this, [&] {
        updateRecord();
        written = true;
    });
    if (!written) {
        // The text stays, selected, and the focus comes back to it.
        if (exits)
            QMetaObject::invokeMethod(
                this,
                [this] {
                if (isVisible() && isEnabled()) {
                    setFocus();
                    selectAll();
                }
                },
                Qt::QueuedConnection);
        return;
    }
    if (exits)
        emit exited();
}

void DBEdit::keyPressEvent(QKeyEvent *event)
{
    // Esc is consumed here and does not travel on to the parent widget. It restores this field's
    // text only; the dataset keeps its state.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reload();
        selectAll();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace cotacao::app
