#pragma once

#include <QString>

class QWidget;

namespace cotacao::testsupport {

// Types text into the widget with QTest's keys; unlike QTest::keyClicks it also takes letters
// outside ASCII.
void typeText(QWidget *widget, const QString &text);

// Types text as a keyboard does, a key event per character with the letter's upper-case key
// code, accented letters included.
void typeInto(QWidget *target, const QString &text);

} // namespace cotacao::testsupport
