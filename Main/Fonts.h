#pragma once

#include <QFont>

namespace fonts {

// Starts the system's own font set-up in a worker thread, to run beside the rest of the start-up:
// fontconfig reads its whole configuration before it answers the first question about a font.
// The first font asked for below waits for what is left of it. Does nothing where there is no
// such set-up.
void prefetch();

// Tahoma where the system has it (Wine's Tahoma is picked up when installed), otherwise a close
// sans-serif with Cyrillic. Sizes are in pixels, as the layout is drawn at 96 dpi.
QFont ui(int pixelSize, bool bold = false);

// "Terminal" where it exists, otherwise the crisp Terminus bitmap font, otherwise a monospace font.
QFont terminal(int pixelSize);

} // namespace fonts
