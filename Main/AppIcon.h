#pragma once

#include <QIcon>

// Kestrano's own 32 x 32 icon: a tuning dial over a row of register bits.
QIcon kestranoIcon();
