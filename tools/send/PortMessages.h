#pragma once

#include "serial/ComError.h"

#include <QString>

namespace send {

// This program's words for what the port reports, in English whatever the locale. A failure of a
// port across the network, or of a line once open, is said without the port's name: the message
// around it names the port once.
QString portMessage(const serial::LinkFailure &failure);

// The system's words for an errno value, in English.
QString systemText(int err);

} // namespace send
