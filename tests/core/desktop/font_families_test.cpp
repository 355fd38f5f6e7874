// The page's font lists cut to the installed families.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/bridge/asset_table.h"
#include "core/desktop/font_families.h"

namespace pellum {
namespace {

// Stands in for the system's fonts, so the results do not depend on the machine. The lambda owns
// the set, and names must match exactly, including case.
FamilyInstalled only(std::set<std::string> families) {
  return [families = std::move(families)](const std::string& f) { return families.count(f) > 0; };
}

TEST(FontFamilies, ListsSplitOnCommasOutsideQuotes) {
  // Splitting keeps the quotes, because a quoted word is always a family name while an unquoted
  // one may be a keyword. `family_name` takes them off.
  EXPECT_EQ(split_family_list(R"( system-ui, "Family, with comma" ,'Single Quoted',sans-serif )"),
            (std::vector<std::string>{"system-ui", R"("Family, with comma")", "'Single Quoted'", "sans-serif"}));
  EXPECT_TRUE(split_family_list(" , ").empty());
  EXPECT_EQ(family_name(R"("PingFang SC")"), "PingFang SC");
  EXPECT_EQ(family_name("Menlo"), "Menlo");
}

TEST(FontFamilies, KeepsGenericKeywordsAndInstalledNames) {
  struct Case {
    const char* what;
    const char* list;
    std::set<std::string> installed;
    const char* expect;
  };
  // Generic keywords stay without a look at the fonts, but `system-ui` is looked up like a family,
  // in lower case even when written `System-UI`. `ui-monospace` and `-apple-system` get no special
  // treatment and go when they are not installed. If nothing at all would be left, the list comes
  // back as written, only trimmed at its ends.
  const Case cases[] = {
      {"missing names go, order and quotes stay",
       R"(system-ui, -apple-system, "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Zen Hei", sans-serif)",
       {"system-ui", "WenQuanYi Zen Hei"}, R"(system-ui, "WenQuanYi Zen Hei", sans-serif)"},
      {"system-ui goes when its family is missing",
       R"(system-ui, -apple-system, "PingFang SC", "WenQuanYi Zen Hei", sans-serif)", {"WenQuanYi Zen Hei"},
       R"("WenQuanYi Zen Hei", sans-serif)"},
      {"everything installed: unchanged", R"("DejaVu Sans Mono", Menlo, monospace)", {"DejaVu Sans Mono", "Menlo"},
       R"("DejaVu Sans Mono", Menlo, monospace)"},
      {"a quoted generic word is a name", R"("serif", serif)", {}, "serif"},
      {"generic keywords in any case; system-ui asked for as itself", "SANS-SERIF, System-UI, Monospace",
       {"system-ui"}, "SANS-SERIF, System-UI, Monospace"},
      {"only system-ui, missing: as written", "system-ui", {}, "system-ui"},
      {"nothing installed and no keyword: as written", R"( "A", B )", {}, R"("A", B)"},
      {"only keywords left", R"(ui-monospace, "JetBrains Mono", monospace)", {}, "monospace"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_installed(c.list, only(c.installed)), c.expect) << c.what;
}

TEST(FontFamilies, ReadsTheRootRulesProperties) {
  // Only a top-level rule with the plain selector `:root` counts. The comment, the import, the
  // media block and `:root .x` each offer a place where a simple text search would go wrong, and
  // `--mono` ends at the brace without a semicolon.
  const char* css = R"(/* a { --font: no } */
@import url(x.css);
.card { --font: not-root; }
@media (max-width: 10px) { :root { --font: in-media; } }
:root {
  --ink: #111;
  --font: system-ui, "A B", sans-serif;
  --mono: ui-monospace, monospace
}
:root .x { --font: nested; })";
  EXPECT_EQ(root_property(css, "--font"), R"(system-ui, "A B", sans-serif)");
  EXPECT_EQ(root_property(css, "--mono"), "ui-monospace, monospace");
  EXPECT_EQ(root_property(css, "--nothing"), std::nullopt);
  EXPECT_EQ(root_property(".a { --font: x; }", "--font"), std::nullopt);
}

TEST(FontFamilies, RuleForThePagesOwnStyleSheet) {
  // Uses the real style sheet, so a renamed or moved property there fails here.
  const auto sheet = serve_asset("app.css");
  ASSERT_TRUE(sheet.has_value());
  // The page declares both lists where the host looks for them.
  ASSERT_TRUE(root_property(sheet->body, "--font").has_value());
  ASSERT_TRUE(root_property(sheet->body, "--mono").has_value());
  const std::string rule =
      installed_fonts_rule(sheet->body, {"--font", "--mono"}, only({"system-ui", "WenQuanYi Zen Hei"}));
  // The doubled selector has a higher specificity than `:root`, so the rule wins over the page's
  // own whatever order the two are loaded in.
  EXPECT_EQ(rule.rfind(":root:root { ", 0), 0u) << rule;
  EXPECT_NE(rule.find(R"(--font: system-ui, "WenQuanYi Zen Hei", sans-serif;)"), std::string::npos) << rule;
  // None of the named fonts in this list is in the set above, so only the keyword is left.
  EXPECT_NE(rule.find("--mono: monospace;"), std::string::npos) << rule;
  EXPECT_EQ(rule.find("PingFang"), std::string::npos) << rule;
  // Every family there: nothing to give.
  EXPECT_EQ(installed_fonts_rule(sheet->body, {"--font", "--mono"}, [](const std::string&) { return true; }), "");
}

// Asks the real fontconfig, so it needs that font on the machine running the test.
TEST(FontFamilies, FontconfigKnowsInstalledFamilies) {
  // The Chinese font the program's set-up installs, by its name and by its own-language name.
  EXPECT_TRUE(fontconfig_has_family("WenQuanYi Zen Hei"));
  EXPECT_TRUE(fontconfig_has_family("文泉驿正黑"));
  EXPECT_FALSE(fontconfig_has_family("No Such Family 7f3a"));
}

// fontconfig's current configuration, with `rules` added, for the life of the object.
class ExtraFontconfigRules {
 public:
  // Takes a reference to the current configuration, which keeps it alive after another one
  // replaces it.
  explicit ExtraFontconfigRules(const char* rules) : before_(FcConfigReference(nullptr)) {
    // Loads a separate configuration with its fonts; nothing changes for the process until it is
    // made current.
    FcConfig* config = FcInitLoadConfigAndFonts();
    // Each step runs only if the one before it succeeded, so a configuration whose rules failed to
    // load is never made current.
    ok_ = config != nullptr &&
          FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules), FcTrue) == FcTrue &&
          FcConfigSetCurrent(config) == FcTrue;
    if (config != nullptr) FcConfigDestroy(config);  // the current configuration holds its own reference
  }
  ~ExtraFontconfigRules() {
    // Puts the old configuration back before giving up the reference taken in the constructor, so
    // it is never released while still needed. Later tests see the usual rules again.
    FcConfigSetCurrent(before_);
    FcConfigDestroy(before_);
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  FcConfig* before_;
  bool ok_ = false;
};

TEST(FontFamilies, AnAliasCountsByTheFamilyFontconfigPrefersForIt) {
  // As `system-ui` is in many configurations: an alias whose preferred family
  // may be missing while a later one is there.
  const ExtraFontconfigRules rules(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias><family>Pellum Alias There</family><prefer><family>WenQuanYi Zen Hei</family></prefer></alias>
  <alias><family>Pellum Alias Missing</family>
    <prefer><family>No Such Family 7f3a</family><family>WenQuanYi Zen Hei</family></prefer></alias>
  <match target="pattern"><test name="family"><string>文泉驿正黑</string></test>
    <edit name="family" mode="prepend_first"><string>No Such Family 7f3a</string></edit></match>
</fontconfig>)");
  // Without the rules the aliases would be unknown names, and the check for the missing one would
  // pass for the wrong reason.
  ASSERT_TRUE(rules.ok());
  EXPECT_TRUE(fontconfig_has_family("Pellum Alias There"));
  // The second preferred family is installed, but the answer depends on the first, which is not.
  EXPECT_FALSE(fontconfig_has_family("Pellum Alias Missing"));
  EXPECT_TRUE(fontconfig_has_family("WenQuanYi Zen Hei"));
  // An installed family stays whatever the configuration puts before it.
  EXPECT_TRUE(fontconfig_has_family("文泉驿正黑"));
}

}  // namespace
}  // namespace pellum
