#include "core/desktop/app_identity.h"

#include <cstdlib>

namespace pellum {

std::string window_title() { return std::string(kProductName) + " v" + std::string(kVersion); }

namespace {

// An origin from the environment of an automation build (without trailing
// slashes), or the built-in one.
std::string site_from(const char* variable, std::string_view built_in) {
#ifdef PELLUM_AUTOMATION
  if (const char* site = std::getenv(variable); site != nullptr && *site != '\0') {
    std::string s(site);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
#else
  (void)variable;
#endif
  return std::string(built_in);
}

}  // namespace

std::string product_site() { return site_from("PELLUM_PRODUCT_SITE", kDefaultProductSite); }

std::string media_site() { return site_from("PELLUM_MEDIA_SITE", kDefaultMediaSite); }

}  // namespace pellum
