#include "core/workspace/workspace_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace pellum {
namespace {

// A save function that records what it is asked to write and can hold the
// first write until the test lets it go.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SaveRequest> calls;
  bool hold_first = false;
  bool released = false;
  std::uint64_t next_generation = 1;

  Result<SaveOutcome> save(const SaveRequest& r) {
    std::unique_lock lock(mutex);
    calls.push_back(r);
    changed.notify_all();
    if (hold_first && calls.size() == 1) changed.wait(lock, [&] { return released; });
    SaveOutcome out;
    out.generation = next_generation++;
    return out;
  }
  void wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

SaveRequest doc(const std::string& text, std::uint64_t known = 0, bool keep = false) {
  SaveRequest r;
  r.root = "/root-a";
  r.document = text;
  r.writer = "w1";
  r.known_generation = known;
  r.keep_previous = keep;
  return r;
}

TEST(WorkspaceWriters, BurstEndsInOneWriteOfTheNewestAndNeverAnOlderAfter) {
  Recorder rec;
  rec.hold_first = true;
  WorkspaceWriters writers([&](const SaveRequest& r) { return rec.save(r); });

  auto first = std::async(std::launch::async, [&] { return writers.submit(doc("1"), 1); });
  rec.wait_for_calls(1);  // the first document is on its way to the disk
  // Two more arrive meanwhile; the first of them asks to keep the file it replaces.
  auto third = std::async(std::launch::async, [&] { return writers.submit(doc("3", 0, true), 3); });
  writers.wait_accepted("/root-a", 3);
  auto fourth = std::async(std::launch::async, [&] { return writers.submit(doc("4"), 4); });
  writers.wait_accepted("/root-a", 4);
  auto r3 = third.get();  // answered at once, without waiting for the disk
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->state, SaveState::Superseded);
  // An older save that arrives late is dropped.
  auto r2 = writers.submit(doc("2"), 2);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->state, SaveState::Superseded);

  rec.release();
  auto r1 = first.get(), r4 = fourth.get();
  ASSERT_TRUE(r1 && r4);
  EXPECT_EQ(r1->state, SaveState::Written);
  EXPECT_EQ(r4->state, SaveState::Written);
  std::vector<std::string> written;
  for (const auto& c : rec.calls) written.push_back(c.document);
  EXPECT_EQ(written, (std::vector<std::string>{"1", "4"}));
  EXPECT_TRUE(rec.calls[1].keep_previous) << "the newer save inherits the promise to keep the replaced file";
  EXPECT_TRUE(writers.wait_idle(std::chrono::seconds(30)));
}

TEST(WorkspaceWriters, SequenceNumbersArePerRoot) {
  Recorder rec;
  WorkspaceWriters writers([&](const SaveRequest& r) { return rec.save(r); });
  ASSERT_TRUE(writers.submit(doc("a"), 10));
  SaveRequest elsewhere = doc("b");
  elsewhere.root = "/root-b";
  auto r = writers.submit(elsewhere, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, SaveState::Written);
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(WorkspaceWriters, FailureIsAnsweredAndTheNextSaveTriesAgain) {
  int calls = 0;
  WorkspaceWriters writers([&](const SaveRequest&) -> Result<SaveOutcome> {
    if (++calls == 1) return fail("写入记录失败：No such file or directory (os error 2)");
    return SaveOutcome{};
  });
  auto failed = writers.submit(doc("a"), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "写入记录失败：No such file or directory (os error 2)");
  auto again = writers.submit(doc("a"), 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, SaveState::Written);
}

}  // namespace
}  // namespace pellum
