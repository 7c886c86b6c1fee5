#include "network/Module.h"

// A translation unit of its own, so that the tests can build the same module as another version.
const char *kestrano_network_version()
{
    return KESTRANO_NETWORK_VERSION;
}
