/*
 * Cuts CSS font-family lists down to the families that a callback reports as installed, and builds
 * an overriding style rule from the result. installed_fonts_rule drives the work: root_property
 * finds a list in the sheet, keep_installed splits and filters it, and a list that changed is
 * written out again. fontconfig_has_family answers the installed question from fontconfig and fits
 * the callback's signature. The CSS is scanned through string views, while results go to callers
 * as strings of their own.
 */
#include "core/desktop/font_families.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>

namespace pellum {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// CSS keywords compare ASCII case-insensitively, whatever the process's locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The position after the comment that starts at `at`.
std::size_t skip_comment(std::string_view css, std::size_t at) {
  const auto end = css.find("*/", at + 2);
  return end == std::string_view::npos ? css.size() : end + 2;
}

}  // namespace

// Commas split only outside quotes, so "A, B", serif gives two entries, not three. A quote is
// closed by the same character that opened it, which lets an apostrophe stand inside double
// quotes. Entries that are blank after trimming are dropped, such as the one after a trailing
// comma.
std::vector<std::string> split_family_list(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (char c : list) {
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
      current += c;
    } else if (c == ',') {
      if (auto t = trim(current); !t.empty()) out.emplace_back(t);
      current.clear();
    } else {
      current += c;
    }
  }
  if (auto t = trim(current); !t.empty()) out.emplace_back(t);
  return out;
}

std::string family_name(std::string_view entry) {
  entry = trim(entry);
  // The size test keeps a lone quote character from counting as both its opening and its closing
  // quote.
  if (entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') && entry.back() == entry.front())
    return std::string(entry.substr(1, entry.size() - 2));
  return std::string(entry);
}

bool is_generic_family(std::string_view entry) {
  entry = trim(entry);
  if (!entry.empty() && (entry.front() == '"' || entry.front() == '\'')) return false;  // a name, even "serif"
  static constexpr std::array<std::string_view, 9> kGeneric = {
      "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "emoji", "math", "fangsong"};
  const std::string name = ascii_lower(entry);
  return std::find(kGeneric.begin(), kGeneric.end(), name) != kGeneric.end();
}

bool is_looked_up_by_name(std::string_view entry) {
  return !is_generic_family(entry) || ascii_lower(trim(entry)) == "system-ui";
}

std::string keep_installed(std::string_view list, const FamilyInstalled& installed) {
  std::string out;
  for (const auto& entry : split_family_list(list)) {
    // A keyword is lowered, so System-UI is asked for as system-ui; a family name keeps the case
    // it was written in.
    const std::string name = is_generic_family(entry) ? ascii_lower(trim(entry)) : family_name(entry);
    // With neither system-ui nor PingFang SC installed, the list system-ui, "PingFang SC",
    // sans-serif becomes sans-serif, which is kept without asking the callback.
    if (is_looked_up_by_name(entry) && !installed(name)) continue;
    if (!out.empty()) out += ", ";
    out += entry;
  }
  // None of its families here and no generic keyword: the list as written,
  // which the web view resolves as it always has.
  if (out.empty()) return std::string(trim(list));
  return out;
}

std::optional<std::string> root_property(std::string_view css, std::string_view name) {
  // The first rule whose selector is exactly `:root`.
  std::size_t at = 0;
  // Counts the open braces. A selector is compared with :root at depth 0 only, so a :root inside
  // an @media block is passed over.
  std::size_t depth = 0;
  std::size_t selector_start = 0;
  while (at < css.size()) {
    if (css.compare(at, 2, "/*") == 0) {
      at = skip_comment(css, at);
      // A comment in front of a selector must not become part of it, or the comparison with :root
      // would fail.
      if (depth == 0) selector_start = at;
      continue;
    }
    const char c = css[at];
    if (c == '{') {
      if (depth == 0 && trim(css.substr(selector_start, at - selector_start)) == ":root") {
        const auto close = css.find('}', at);
        const std::string_view body =
            css.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
        // Declarations are `name: value;` (custom property values hold no `;` here).
        std::size_t pos = 0;
        while (pos < body.size()) {
          const auto semi = body.find(';', pos);
          const std::string_view decl =
              body.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
          const auto colon = decl.find(':');
          if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == name)
            return std::string(trim(decl.substr(colon + 1)));
          // The last declaration may lack its semicolon; it has already been compared by this
          // point.
          if (semi == std::string_view::npos) break;
          pos = semi + 1;
        }
        // The search ends with this rule even when it lacks the property; a later :root rule is
        // not read.
        return std::nullopt;
      }
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
      if (depth == 0) selector_start = at + 1;
    } else if (c == ';' && depth == 0) {
      selector_start = at + 1;  // an at-rule without a block (@import ...;)
    }
    ++at;
  }
  return std::nullopt;
}

std::string installed_fonts_rule(std::string_view css, const std::vector<std::string>& properties,
                                 const FamilyInstalled& installed) {
  std::string declarations;
  for (const auto& property : properties) {
    const auto list = root_property(css, property);
    if (!list) continue;
    const std::string kept = keep_installed(*list, installed);
    if (kept == trim(*list)) continue;
    declarations += property + ": " + kept + "; ";
  }
  if (declarations.empty()) return {};
  // Two pseudo-classes outweigh the single one in :root, so the order of the two rules does not
  // matter. One shortened list gives, for example, :root:root { --font: sans-serif; }.
  return ":root:root { " + declarations + "}";
}

namespace {

// The family fontconfig's configuration puts first for `name`, as the web
// view reads it before matching; `name` itself when nothing is put before it.
std::string configured_family(const std::string& name) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return name;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // The null configuration means the current one. Substitution may put families in front of the
  // requested one, which is why index 0 is read afterwards.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcChar8* first = nullptr;
  std::string out = name;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &first) == FcResultMatch && first != nullptr)
    out = reinterpret_cast<const char*>(first);
  // The string behind first belongs to the pattern, so it has to be copied into out before this
  // call.
  FcPatternDestroy(pattern);
  return out;
}

// Whether fontconfig lists a font of exactly this family (any style).
bool has_fonts_of(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return true;  // cannot tell: keep it
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  // A failed listing counts as found, as a failed pattern does above: dropping a family that is
  // present would change what the page draws.
  const bool found = fonts == nullptr || fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  if (objects != nullptr) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

// Asks for the name itself first. An alias with no fonts of its own can still pass through the
// family configured for it; when the configuration gives the same name back, a second listing
// would only repeat the first.
bool fontconfig_has_family(const std::string& name) {
  if (has_fonts_of(name)) return true;
  const std::string preferred = configured_family(name);
  return preferred != name && has_fonts_of(preferred);
}

}  // namespace pellum
