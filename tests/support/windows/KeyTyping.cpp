/*
 * Sends key events straight to a widget, a press and a release per character, either through QTest
 * or built by hand.
 */
#include "KeyTyping.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

namespace cotacao::testsupport {

void typeText(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        // QTest's char overload takes ASCII alone; other letters travel as the event's text with
        // an unknown key.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

void typeInto(QWidget *target, const QString &text)
{
    for (const QChar c : text) {
        // For "a" the code is 0x41 (Qt::Key_A) and the text stays "a"; digits and signs keep their
        // own code.
        const int code = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

} // namespace cotacao::testsupport
