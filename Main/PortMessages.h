#pragma once

#include "serial/ComError.h"

#include <QString>

// The window's words for what the port reports: every failure of a port, in Russian, as the error
// box shows it. No full stop: the box ends every message alike.
QString portMessage(const serial::LinkFailure &failure);

// The question the window asks about a server over TLS whose certificate nothing vouches for
// (UnknownCertificate): its address, its certificate's fingerprint and where "Да" records it.
QString trustQuestion(const serial::LinkFailure &failure);

// The system's text for an errno value: in Russian for every failure a port can bring, the
// system's own words for the rest.
QString systemText(int err);
