#pragma once

namespace cotacao::app::manual {

class ManualBuilder;

// Registers every window the manual pictures (one line per window).
void addManualScreenshots(ManualBuilder &builder);

} // namespace cotacao::app::manual
