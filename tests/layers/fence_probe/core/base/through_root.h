// Out of the include root through the link it holds: refused as well.
#pragma once

#include <core/../shell/gobject_ptr.h>
