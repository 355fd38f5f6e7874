// The window shell's pure rules: start-up size, page files, local image files,
// navigation and scripted dialog answers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/archive/file_source.h"
#include "core/bridge/asset_table.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/dialog_answers.h"
#include "core/desktop/navigation_policy.h"
#include "core/desktop/window_config.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {

using testing::TempDir;

TEST(WindowSize, EightySixPercentOfTheMonitorWithinBounds) {
  struct Case {
    double w, h, scale, expect_w, expect_h;
  };
  // The monitor is divided by its scale first. 1920x1080 at 1.5 is 1280x720, and 86 percent of
  // that is 1100.8 by 619.2, whose height is raised to the minimum 620. At scale 1.0 the result is
  // 1651.2 by 928.8, cut to 1200 by 760. On 800x600 the minimum of 980 by 620 wins, although it is
  // larger than the monitor.
  const Case cases[] = {
      {1920, 1080, 1.0, 1200, 760},     {1920, 1080, 1.5, 1100.8, 620},  {1920, 1080, 1.25, 1200, 743.04},
      {1366, 768, 1.0, 1174.76, 660.48}, {1280, 720, 1.0, 1100.8, 620},   {3840, 2160, 2.0, 1200, 760},
      {800, 600, 1.0, 980, 620},
  };
  for (const auto& c : cases) {
    const auto size = initial_window_size(c.w, c.h, c.scale);
    // The products are not exact in binary, so the comparison allows a tiny difference.
    EXPECT_NEAR(size.width, c.expect_w, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_NEAR(size.height, c.expect_h, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
  }
  EXPECT_EQ(window_title(), std::string("Pellum Lab v") + PELLUM_PROJECT_VERSION);
}

TEST(AssetTable, EveryPageFileRoundTripsAndTheQueryIsIgnored) {
  const std::filesystem::path web = std::filesystem::path(PELLUM_TEST_FIXTURES).parent_path().parent_path() / "web" / "app";
  // With an empty table the loop below would pass without checking anything.
  ASSERT_GT(kEmbeddedAssetCount, 0u);
  bool saw_app_js = false;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const std::string path = kEmbeddedAssets[i].path;
    auto served = serve_asset(path + "?v=21");
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body.size(), kEmbeddedAssets[i].size) << path;
    // Data that does not shrink may grow a little when compressed; 16 bytes is the most allowed
    // here.
    EXPECT_LE(kEmbeddedAssets[i].compressed_size, kEmbeddedAssets[i].size + 16) << path;
    if (path == "/app.js") {
      saw_app_js = true;
      continue;  // the bundle is built, not a file in the tree
    }
    // The leading slash has to go: joining a std::filesystem path with an absolute one would
    // discard the web folder.
    std::ifstream in(web / path.substr(1), std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(served->body, on_disk) << path;
  }
  EXPECT_TRUE(saw_app_js);
  // The leading slash is optional, and an empty path means the index page.
  EXPECT_EQ(serve_asset("app.js?v=21")->body, serve_asset("/app.js")->body);
  EXPECT_EQ(serve_asset("")->body, serve_asset("/index.html")->body);
  EXPECT_EQ(serve_asset("index.html")->body, serve_asset("/index.html")->body);
  EXPECT_FALSE(serve_asset("/missing.js"));
  EXPECT_FALSE(serve_asset("/src/main.js"));  // module sources are bundled, not served
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
  // The query has to be removed before the extension is read, or the type would be looked up for
  // ".svg?v=3".
  EXPECT_EQ(serve_asset("assets/favicon.svg?v=3")->content_type, "image/svg+xml");
}

TEST(FileSource, ServesExistingImageFilesOnly) {
  TempDir dir;
  // The space, the percent sign and the capital extension must survive the trip through the URL.
  // The content is four bytes, because P is not a hex digit and so ends the \x89 escape.
  const auto png = dir.write("a b/Gel 100%.PNG", "\x89PNG");
  const auto csv = dir.write("data.csv", "x");
  // A folder with an image's name shows that the extension alone is not enough.
  std::filesystem::create_directories(dir.path() / "folder.png");

  const std::string url = file_source_url(png);
  ASSERT_TRUE(url.starts_with("pellum://app/__file__/"));
  // The parser takes only the path, so the scheme and host are cut off first.
  const auto request = parse_file_source(url.substr(std::string("pellum://app").size()));
  // Two levels are checked before the path is read: the outer one is empty for a path that is no
  // file source, such as /app.js below.
  ASSERT_TRUE(request && *request);
  EXPECT_EQ((*request)->path, png);
  const auto served = open_file_source((*request)->path);
  ASSERT_TRUE(served) << served.error().text;
  EXPECT_EQ(served->size, 4u);
  EXPECT_EQ(served->type, "image/png");

  EXPECT_FALSE(open_file_source(csv));
  EXPECT_FALSE(open_file_source((dir.path() / "folder.png").string()));
  EXPECT_FALSE(open_file_source((dir.path() / "missing.jpg").string()));
  EXPECT_FALSE(open_file_source("relative.png"));
  EXPECT_FALSE(parse_file_source("/app.js"));
}

TEST(Navigation, OutsideAddressesGoToTheOpenerAndTheViewStaysOnTheApp) {
  using D = NavigationDecision;
  struct Case {
    std::string uri;
    bool new_window, clicked, modifier;
    D expected;
  };
  // After the address come new_window, clicked and modifier. An https address leaves for the
  // opener if it was clicked or wants a new window; with neither it is blocked. The
  // %5F%5Ffile%5F%5F row is the file path with its underscores escaped, so the rule must see
  // through escapes. Hosts are compared whole: "apps.example" does not pass for "app", even inside
  // a blob address.
  const Case cases[] = {
      {"pellum://app/index.html", false, false, false, D::Allow},
      {"pellum://app/index.html", false, true, false, D::Allow},
      {"https://example.org/a", true, true, false, D::OpenExternally},
      {"http://example.org/a", true, false, false, D::OpenExternally},
      {"mailto:lab@example.org", true, true, false, D::OpenExternally},
      {"tel:+861234", false, true, true, D::OpenExternally},
      {"https://example.org/a", false, true, true, D::OpenExternally},
      {"HTTPS://example.org/a", false, true, false, D::OpenExternally},
      {"https://example.org/a", false, false, false, D::Block},  // a script may not take the view away
      {"file:///etc/passwd", false, true, false, D::Block},
      {"file:///etc/passwd", true, true, false, D::Block},
      {"javascript:alert(1)", true, true, false, D::Block},
      {"pellum://app/x", true, true, false, D::Block},
      {"about:blank", false, false, false, D::Allow},
      {"pellum://app/assets/logo.svg", false, true, false, D::Allow},
      // A local file is shown only inside the page (an image), never as the view's document.
      {"pellum://app/__file__/%2Fhome%2Fu%2Fa.svg", false, false, false, D::Block},
      {"pellum://app/__file__/%2Fhome%2Fu%2Fa.svg", false, true, false, D::Block},
      {"pellum://app/__file__/%2Fhome%2Fu%2Fa.svg?x#y", true, true, false, D::Block},
      {"PELLUM://app/__file__/%2Fa.svg", false, true, false, D::Block},
      {"pellum://other/__file__/%2Fa.svg", false, true, false, D::Block},
      {"pellum://app/%5F%5Ffile%5F%5F/%2Fa.svg", false, true, false, D::Block},
      // The page's own content handed over as a file, however it was clicked.
      {"blob:pellum://app/0c1d-42", false, true, false, D::Download},
      {"blob:pellum://app/0c1d-42", false, false, true, D::Download},
      {"blob:pellum://app/0c1d-42", true, true, false, D::Block},
      {"blob:https://example.org/0c1d-42", false, true, false, D::Block},
      {"blob:pellum://apps.example/0c1d-42", false, true, false, D::Block},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation({c.uri, c.new_window, c.clicked, c.modifier}), c.expected) << c.uri;
}

TEST(Navigation, SchemeAndPathAreReadByTheStandardsRule) {
  // An empty scheme means that none could be read: a space, a leading digit or plus sign, or a
  // missing name before the colon all spoil it.
  const std::pair<std::string, std::string> schemes[] = {
      {"https://example.org/a", "https"},
      {"HTTPS://example.org/a", "https"},  // compared in lower case
      {"blob:pellum://app/1", "blob"},
      {"svn+ssh://host/x", "svn+ssh"},
      {"1http://example.org", ""},  // a scheme starts with a letter
      {"+x:y", ""},
      {"a b:c", ""},
      {":nothing", ""},
      {"no scheme at all", ""},
      {"", ""},
  };
  for (const auto& [uri, scheme] : schemes) EXPECT_EQ(uri_scheme(uri), scheme) << uri;

  // The path comes back still escaped and ends at the question mark. A slash that first appears in
  // the query does not start a path, and an address without a host part has none.
  const std::pair<std::string, std::string> paths[] = {
      {"pellum://app/__file__/%2Fa?x#y", "/__file__/%2Fa"},
      {"PELLUM://app/index.html", "/index.html"},
      {"pellum://app?x=/a", ""},
      {"mailto:lab@example.org", ""},
  };
  for (const auto& [uri, path] : paths) EXPECT_EQ(uri_path(uri), path) << uri;
}

TEST(Navigation, OnlyTheProgramsOwnPageCountsAsThePage) {
  // The path must match exactly, while a query or fragment may follow. A local file that happens
  // to be called index.html is not the page.
  const std::pair<std::string, bool> cases[] = {
      {"pellum://app/index.html", true},
      {"pellum://app/index.html?v=2", true},
      {"pellum://app/index.html#top", true},
      {"pellum://app/index.htmlx", false},
      {"pellum://app/", false},
      {"pellum://app/assets/logo.svg", false},
      {"pellum://app/__file__/%2Fhome%2Fu%2Fa.svg", false},
      {"pellum://app/__file__/index.html", false},
      {"pellum://other/index.html", false},
      {"about:blank", false},
  };
  for (const auto& [uri, page] : cases) EXPECT_EQ(is_app_page(uri), page) << uri;
}

TEST(DialogAnswers, EachDialogTakesTheNextAnswer) {
  TempDir dir;
  const auto file = dir.write("answers.json", R"(["/data/root", null, ["/a.png", "/b.csv"], "退出"])");
  // Each call removes the answer it returns from the file, so the order of these lines matters.
  EXPECT_EQ(*take_dialog_answer(file), Json("/data/root"));
  // A JSON null is an answer in its own right, unlike the empty result once the list has run out.
  EXPECT_EQ(*take_dialog_answer(file), Json(nullptr));
  EXPECT_EQ(*take_dialog_answer(file), Json::array({"/a.png", "/b.csv"}));
  EXPECT_EQ(*take_dialog_answer(file), Json("退出"));
  EXPECT_FALSE(take_dialog_answer(file));
  EXPECT_FALSE(take_dialog_answer(dir.str() + "/missing.json"));

  // A file nested past the answers' depth is no script at all, and stays as it is.
  const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  const auto deep_file = dir.write("deep.json", deep);
  EXPECT_FALSE(take_dialog_answer(deep_file));
  // Taking an answer rewrites the file, so a refused script must be left byte for byte as it was.
  EXPECT_EQ(testing::read_all(deep_file), deep);
  // An empty list has no next answer to split off, and an object is not a list of answers.
  EXPECT_FALSE(split_dialog_answers("[]"));
  EXPECT_FALSE(split_dialog_answers("{\"a\":1}"));
}

}  // namespace
}  // namespace pellum
