// Built where Xlib, XTEST or DAMAGE's development files were missing.

#include "Session.h"

namespace bench {

std::unique_ptr<Session> makeXSession(const Paths &, std::string *whyNot)
{
    *whyNot = "built without libX11, libXtst and libXdamage";
    return nullptr;
}

} // namespace bench
