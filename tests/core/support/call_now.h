// A command's reply from a dispatcher whose tasks run on the calling thread:
// the reply has come by the time the call returns, or the test fails.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

#include "core/bridge/dispatcher.h"

namespace pellum::testing {

// `args` is moved on, so a deep document is never copied on the way.
inline Result<Json> call_now(Dispatcher& dispatcher, std::string_view name, Json args) {
  std::optional<Result<Json>> reply;
  dispatcher.call(name, std::move(args), [&](Result<Json> r) { reply = std::move(r); });
  EXPECT_TRUE(reply.has_value()) << "no reply for " << name;
  return reply.value_or(fail("no reply"));
}

}  // namespace pellum::testing
