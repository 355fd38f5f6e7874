// Ownership of GLib heap data from the line that creates it.
#pragma once

#include <glib-object.h>

#include "core/base/c_owner.h"

namespace pellum {

template <class T>
using GObjectPtr = COwner<T, g_object_unref>;
using GCharPtr = COwner<gchar, g_free>;
using GErrorPtr = COwner<GError, g_error_free>;

}  // namespace pellum
