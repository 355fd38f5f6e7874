/*
 * Checks what the chat_sites command answers as three environment variables change. Each test
 * first records the variables it touches in SavedEnv objects, then changes them and calls
 * chat_sites(), which sets up a new host and dispatcher for every call. The environment belongs to
 * the whole process, so the recording has to come before the first change. With PELLUM_AUTOMATION
 * defined the variables shape the answer; without it the tests expect the built-in origins and no
 * poll_ms.
 */
#include "core/desktop/chat_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/bridge/dispatcher.h"
#include "support/call_now.h"
#include "support/fake_host.h"

namespace pellum {
namespace {

// Restores an environment variable when the test ends, whatever it set.
class SavedEnv {
 public:
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  // A variable that was set but empty is set to empty again, and only one that was absent is
  // removed. This also runs when a failed ASSERT leaves the test early.
  ~SavedEnv() {
    if (value_) ::setenv(name_, value_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would write the old value back a second time, at the end of its own life.
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> value_;
};

// Tasks run at once on the calling thread, so the command reads the environment as the test has
// just set it.
Result<Json> chat_sites() {
  testing::FakeHost host;
  Dispatcher dispatcher(host, [](std::function<void()> task) { task(); });
  register_chat_commands(dispatcher);
  return testing::call_now(dispatcher, "chat_sites", Json::object());
}

TEST(ChatSites, BuiltInOriginsWithoutTheEnvironment) {
  SavedEnv product("PELLUM_PRODUCT_SITE");
  SavedEnv media("PELLUM_MEDIA_SITE");
  SavedEnv poll("PELLUM_CHAT_POLL_MS");
  ::unsetenv("PELLUM_PRODUCT_SITE");
  ::unsetenv("PELLUM_MEDIA_SITE");
  ::unsetenv("PELLUM_CHAT_POLL_MS");
  auto sites = chat_sites();
  ASSERT_TRUE(sites.has_value()) << sites.error().text;
  EXPECT_EQ(*sites, (Json{{"product_site", "https://www.pellumlab.com"}, {"media_site", "https://media.pellumlab.com"}}));
}

// Only automation builds let the environment move the chat to test servers.
TEST(ChatSites, EnvironmentOriginsOnlyInAutomationBuilds) {
  SavedEnv product("PELLUM_PRODUCT_SITE");
  SavedEnv media("PELLUM_MEDIA_SITE");
  SavedEnv poll("PELLUM_CHAT_POLL_MS");
  ::unsetenv("PELLUM_CHAT_POLL_MS");
  ::setenv("PELLUM_PRODUCT_SITE", "http://127.0.0.1:8123/", 1);
  ::setenv("PELLUM_MEDIA_SITE", "http://127.0.0.1:8124//", 1);
  auto sites = chat_sites();
  ASSERT_TRUE(sites.has_value()) << sites.error().text;
#ifdef PELLUM_AUTOMATION
  // Trailing slashes are cut from the origins, one from the first and two from the second.
  EXPECT_EQ(*sites, (Json{{"product_site", "http://127.0.0.1:8123"}, {"media_site", "http://127.0.0.1:8124"}}));
#else
  EXPECT_EQ(*sites, (Json{{"product_site", "https://www.pellumlab.com"}, {"media_site", "https://media.pellumlab.com"}}));
#endif
  // An empty variable counts as unset.
  ::setenv("PELLUM_MEDIA_SITE", "", 1);
  // The product variable is still set from above, so only the media origin is compared, and the
  // result is the same in both builds.
  auto empty = chat_sites();
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  EXPECT_EQ(empty->at("media_site"), "https://media.pellumlab.com");
}

// Only automation builds let the environment set the page's polling interval,
// and only to whole milliseconds in a sane range; the shipped program sends none.
TEST(ChatSites, PollIntervalOnlyInAutomationBuildsAndInRange) {
  SavedEnv poll("PELLUM_CHAT_POLL_MS");
  // The sent field is what an automation build answers. Both ends of the range count, 50 and
  // 60000, while 49 and 60001 are just outside. The whole text must be the number, so "200ms" and
  // " 200" send nothing.
  const struct {
    const char* text;
    std::optional<int> sent;
  } cases[] = {
      {"200", 200}, {"50", 50}, {"60000", 60000}, {"49", std::nullopt}, {"60001", std::nullopt}, {"0", std::nullopt},
      {"-200", std::nullopt}, {"", std::nullopt}, {"200ms", std::nullopt}, {" 200", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    ::setenv("PELLUM_CHAT_POLL_MS", c.text, 1);
    auto sites = chat_sites();
    ASSERT_TRUE(sites.has_value()) << sites.error().text;
#ifdef PELLUM_AUTOMATION
    const std::optional<int> expected = c.sent;
#else
    const std::optional<int> expected;
#endif
    // A missing key reads as 0 here, which no row expects, so it fails the comparison.
    if (expected) EXPECT_EQ(sites->value("poll_ms", 0), *expected) << c.text;
    else EXPECT_FALSE(sites->contains("poll_ms")) << c.text;
  }
}

}  // namespace
}  // namespace pellum
