#pragma once

#include <QIcon>
#include <QImage>

// Kestrano's own 32 x 32 icon: a tuning dial over a row of register bits.
QIcon kestranoIcon();

// The same drawing as an image. It needs no application object, so a build tool can save it for
// the desktop's icon theme.
QImage kestranoIconImage();
