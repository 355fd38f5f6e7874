// The page's font lists, cut to the families this system has.
//
// The page names fonts for every platform it may run on ("PingFang SC",
// "Microsoft YaHei", ...). For each family the system lacks, the web view
// asks fontconfig again for every size and weight it lays text out in; on a
// workspace's first layout that is tens of milliseconds of the start. The
// host therefore gives the page the same lists without the families that are
// not installed: what is drawn does not change, since a family the system
// does not have cannot draw anything. The same holds for `system-ui` where
// the family fontconfig prefers for it is not installed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

// The entries of a CSS font-family list as written, quotes kept:
// `system-ui, "PingFang SC", sans-serif` gives three.
[[nodiscard]] std::vector<std::string> split_family_list(std::string_view list);

// A family name without its quotes: `"PingFang SC"` -> `PingFang SC`.
[[nodiscard]] std::string family_name(std::string_view entry);

// CSS's generic family keywords.
[[nodiscard]] bool is_generic_family(std::string_view entry);

// Whether the web view looks this entry up by name like a family, so that
// it draws nothing where fontconfig has no such family: every name, and the
// `system-ui` keyword, which the web view hands to fontconfig as it is and
// accepts only in the family fontconfig's configuration prefers for it
// (Cantarell on many systems). The other generic keywords take whatever
// fontconfig finds.
[[nodiscard]] bool is_looked_up_by_name(std::string_view entry);

using FamilyInstalled = std::function<bool(const std::string& family)>;

// The list without the entries looked up by name (is_looked_up_by_name) that
// `installed` says are missing; the other generic keywords stay. The list as
// it was when nothing would be left.
[[nodiscard]] std::string keep_installed(std::string_view list, const FamilyInstalled& installed);

// The value of a custom property (`--font`) as the style sheet's `:root` rule
// declares it; nothing when the rule or the property is not there.
[[nodiscard]] std::optional<std::string> root_property(std::string_view css, std::string_view name);

// A style rule that gives `properties` (each a font-family list declared in
// the sheet's `:root` rule) only the installed families; empty when no list
// loses anything. Its selector outweighs the sheet's own `:root`.
[[nodiscard]] std::string installed_fonts_rule(std::string_view css, const std::vector<std::string>& properties,
                                               const FamilyInstalled& installed);

// Whether fontconfig has a font (any style) of this family, or of the family
// its configuration puts first for the name: the preferred family for an
// alias such as `system-ui`, which the web view draws only in that family;
// when it is missing, the alias draws nothing.
[[nodiscard]] bool fontconfig_has_family(const std::string& family);

}  // namespace pellum
