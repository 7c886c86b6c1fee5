#pragma once

#include <QFont>

namespace fonts {

// Tahoma where the system has it (Wine's Tahoma is picked up when installed), otherwise a close
// sans-serif with Cyrillic. Sizes are in pixels, as the layout is drawn at 96 dpi.
QFont ui(int pixelSize, bool bold = false);

// "Terminal" where it exists, otherwise the crisp Terminus bitmap font, otherwise a monospace font.
QFont terminal(int pixelSize);

} // namespace fonts
