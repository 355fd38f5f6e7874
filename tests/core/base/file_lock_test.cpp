// The lock other computers see (owner_lock.h take_file_lock): an fcntl lock on
// the open file description, so it excludes every other descriptor of the file
// (in this process too), survives the closing of another descriptor of the
// same file, waits no longer than asked, and goes with its holder's process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "core/base/owner_lock.h"
#include "support/temp_dir.h"

namespace pellum {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

struct Folder {
  TempDir dir;
  UniqueFd fd{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  LockState take(std::chrono::milliseconds wait = 0ms, UniqueFd* keep = nullptr) const {
    auto lock = take_file_lock(fd.get(), "record.lock", wait);
    EXPECT_TRUE(lock) << (lock ? "" : std::to_string(lock.error()));
    if (!lock) return LockState::NotSupported;
    const LockState state = lock->state;
    if (keep) *keep = std::move(lock->fd);
    return state;
  }
};

TEST(FileLock, ExcludesEveryOtherDescriptorUntilItsOwnIsClosed) {
  Folder folder;
  UniqueFd held;
  ASSERT_EQ(folder.take(0ms, &held), LockState::Taken);
  // A lock of the process (F_SETLK) would be granted again here, to a second
  // save on another thread of the same program.
  EXPECT_EQ(folder.take(), LockState::HeldElsewhere);
  // A reader elsewhere in the program opening and closing the file: a lock of
  // the process would be dropped with it.
  UniqueFd(::open((folder.dir.path() / "record.lock").c_str(), O_RDONLY | O_CLOEXEC)).reset();
  EXPECT_EQ(folder.take(), LockState::HeldElsewhere);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(folder.take(120ms), LockState::HeldElsewhere);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 120ms) << "gave up before the time was up";

  held.reset();
  EXPECT_EQ(folder.take(), LockState::Taken);
}

TEST(FileLock, GoesWithAKilledHolderAndAWaiterTakesItThen) {
  Folder folder;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const std::string path = (folder.dir.path() / "record.lock").string();
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Only system calls between fork and the end.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const char mark = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 'L' : 'x';
    (void)!::write(ready[1], &mark, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(mark, 'L');
  EXPECT_EQ(folder.take(), LockState::HeldElsewhere);

  // Waiting long enough for any machine; it answers as soon as the holder is gone.
  auto waiter = std::async(std::launch::async, [&] { return folder.take(60s); });
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.get(), LockState::Taken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(FileLock, MadeWithTheFolderPermissionsNeverThroughALink) {
  {
    Folder folder;
    ::chmod(folder.dir.path().c_str(), 02770);
    ASSERT_EQ(folder.take(), LockState::Taken);
    struct stat info {};
    ASSERT_EQ(::stat((folder.dir.path() / "record.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u) << "everyone who may write the folder may take the lock";
  }
  {
    Folder folder;
    const std::string target = folder.dir.write("elsewhere", "");
    fs::create_symlink(target, folder.dir.path() / "record.lock");
    auto lock = take_file_lock(folder.fd.get(), "record.lock", 0ms);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), ELOOP);
  }
  {
    Folder folder;
    fs::create_directory(folder.dir.path() / "record.lock");
    auto lock = take_file_lock(folder.fd.get(), "record.lock", 0ms);
    ASSERT_FALSE(lock);
  }
}

}  // namespace
}  // namespace pellum
