#pragma once

namespace cotacao::app {

// Qt would abort with a terse message when there is no screen to draw on; main() asks first and
// says how to run the program instead. Written per platform: DisplayCheckX11.cpp (X11 and
// Wayland desktops).
bool hasDisplay();
// The advice printed when there is none, lines ending in '\n' (UTF-8).
const char *noDisplayAdvice();

} // namespace cotacao::app
