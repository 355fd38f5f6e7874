/*
 * Builds the window title and chooses the product site address, which an automation build can take
 * from the environment.
 */
#include "core/app_identity.h"

#include <cstdlib>

namespace pellum {

std::string window_title() { return std::string(kProductName) + " v" + std::string(kVersion); }

std::string product_site() {
#ifdef PELLUM_AUTOMATION
  if (const char* site = std::getenv("PELLUM_PRODUCT_SITE"); site != nullptr && *site != '\0') {
    // Trailing slashes are dropped, so a path can be appended with its own slash.
    std::string s(site);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
#endif
  return std::string(kDefaultProductSite);
}

}  // namespace pellum
