// The binding, as the host sees it: numbers and types, no plug-in tables.
#pragma once

#define PEX_HOST_SIDE
#include "host_services.h"
