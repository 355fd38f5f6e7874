// Ownership of a C library's object from the line that creates it: the owner
// is named by the library's own release function, e.g.
//   COwner<cairo_t, cairo_destroy> cr(cairo_create(surface));
#pragma once

#include <memory>

namespace pellum {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

template <class T, auto Release>
using COwner = std::unique_ptr<T, Releaser<Release>>;

}  // namespace pellum
