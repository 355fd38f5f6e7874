#include "core/desktop/opener_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.h"

namespace pellum {
namespace {

using testing::FakeHost;

const std::string kNoticeCall = "window.pellumPage && window.pellumPage.notice && window.pellumPage.notice(";

// What the host opens on its own (a menu item, a clicked link) has no command
// to answer: a failure becomes a notice on the page instead of nothing at all.
TEST(OpenAddressOrTell, AFailureReachesThePageAsANotice) {
  FakeHost host;
  open_address_or_tell(host, "https://www.pellumlab.com/manual/");
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://www.pellumlab.com/manual/"});
  EXPECT_TRUE(host.scripts.empty()) << "an address that opened tells nothing";

  host.open_answer = fail("Failed to find default application for content type ‘x-scheme-handler/https’");
  open_address_or_tell(host, "https://www.pellumlab.com/");
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0], kNoticeCall + Json("无法在浏览器中打开 https://www.pellumlab.com/：Failed to find default "
                                                 "application for content type ‘x-scheme-handler/https’")
                                               .dump() +
                                 ");");
}

TEST(OpenerFailures, NameWhatCouldNotBeOpenedAndKeepTheDesktopsReason) {
  EXPECT_EQ(open_address_failure("mailto:lab@example.org", "no mail program"),
            "无法在浏览器中打开 mailto:lab@example.org：no mail program");
  EXPECT_EQ(reveal_failure("/数据/gel.tif", "no file manager"), "无法在文件管理器中显示 /数据/gel.tif：no file manager");
  EXPECT_EQ(open_folder_failure("/数据", "no handler"), "无法打开文件夹 /数据：no handler");
  // A name that is not UTF-8 still gives a notice the page can take.
  EXPECT_EQ(reveal_failure("/tmp/caf\xE9", "x"), "无法在文件管理器中显示 /tmp/caf\xEF\xBF\xBD：x");
}

}  // namespace
}  // namespace pellum
