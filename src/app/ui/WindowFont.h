#pragma once

#include <QFont>

class QLabel;

namespace cotacao::app {

// The windows' font: MS Sans Serif 8 pt where it exists, else a sans serif of similar width.
QFont windowFont();

// A right-aligned label laid out for MS Sans Serif may be too narrow for the font found here:
// widen it to the left so its text ends where it was meant to, beside its edit.
void fitRightAlignedLabel(QLabel *label);

} // namespace cotacao::app
