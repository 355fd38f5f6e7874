// Includes from the root and a comment that mentions "../x.h" pass the fence.
#pragma once

#include "core/base/result.h"
