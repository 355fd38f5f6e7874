/*
 * Reads back the journals that archive batches leave under the archive root and works out where
 * each batch's files ended up. interrupted() locks each journal, parses it and lets resolve()
 * compare the files in the archive folder with the recorded sizes and digests; finish() removes
 * the journal afterwards. held_ maps a journal's path to the descriptor that carries its lock, and
 * mutex_ guards the map. Dropping an entry closes that descriptor and with it gives up the lock,
 * so an entry stays until its journal is finished, removed or set aside.
 */
#include "core/archive/journal_replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/archive/archive_copy.h"
#include "core/base/os_error.h"
#include "core/base/sha256.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Collision suffixes looked through for a copy whose new name was not noted.
constexpr std::uint64_t kMaxCollisions = 100000;

// Different also stands for a file that cannot be opened or read, or is not a regular file; Absent
// means that the open reported ENOENT.
enum class Match { Same, Different, Absent };

// Whether `name` in the folder is a regular file (not a link) of this size and digest.
Match compare(int dir_fd, const std::string& name, std::uint64_t size, const std::string& sha256,
              std::vector<char>& buffer) {
  // With O_NOFOLLOW a link fails to open and so counts as Different. O_NONBLOCK keeps the open
  // from waiting on a pipe that has this name.
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT ? Match::Absent : Match::Different;
  struct stat st {};
  // The size is compared first, so a file that cannot match is not hashed.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return Match::Different;
  Sha256 hasher;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Match::Different;
    if (got == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return hasher.hex_digest() == sha256 ? Match::Same : Match::Different;
}

// An error other than ENOENT counts as existing, so a name that cannot be examined is not mistaken
// for a free one, which would end the search in resolve() early. A dangling link exists too, since
// the link itself is looked at.
bool exists(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Where each file of a readable journal is now.
void resolve(const JournalContent& journal, const fs::path& dir, InterruptedBatch& out) {
  const JournalPlan& plan = journal.plan;
  const std::size_t count = plan.files.size();
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Without digests nothing can be verified, and without the folder nothing can be found, so the
  // whole batch counts as unfinished.
  if (!journal.hashed || dir_fd.get() < 0) {
    out.unfinished = count;
    return;
  }
  std::vector<char> buffer(kChunk);
  for (std::size_t i = 0; i < count; ++i) {
    const PlannedFile& planned = plan.files[i];
    // The index i ties plan, digests and names together: the lists must have the same order and
    // length.
    const HashedFile& copied = (*journal.hashed)[i];
    std::string found;
    bool changed = false;
    if (journal.names) {
      const std::string& name = (*journal.names)[i];
      switch (compare(dir_fd.get(), name, copied.size, copied.sha256, buffer)) {
        case Match::Same: found = name; break;
        case Match::Different:
          changed = true;
          found = name;
          break;
        case Match::Absent: break;
      }
    } else if (!is_archive_temp_name(copied.temp) || !exists(dir_fd.get(), copied.temp)) {
      // The copy left its temporary name, and its new one was not noted: it
      // took the first free name of its running number.
      // As the copy took it: from the name the record shows.
      const std::string ext = extension_of(fs::path(planned.orig_name).filename().string());
      // A copy that took the first free name cannot lie beyond a free one, so the search ends at
      // the first gap. If other content holds the planned name and collision 1, and collision 2
      // matches, the loop passes two Different results and settles on collision 2.
      for (std::uint64_t collision = 0; collision < kMaxCollisions; ++collision) {
        // The running number is the batch's first number plus the file's position: with start_seq
        // 5, the third file (i = 2) has number 7.
        const std::string name = collision == 0 ? planned.planned
                                                : archive_name(plan.project_code, plan.tpl_code, plan.date,
                                                               std::uint64_t{plan.start_seq} + i, ext, collision);
        if (!exists(dir_fd.get(), name)) break;
        if (compare(dir_fd.get(), name, copied.size, copied.sha256, buffer) == Match::Same) {
          found = name;
          break;
        }
      }
    }
    const std::string path = fs_text((dir / found).string());
    if (found.empty()) ++out.unfinished;
    else if (changed) out.changed.push_back(path);
    else out.archived.push_back({found, planned.orig_name, copied.size, path, copied.sha256});
  }
}

Result<std::string> read_bounded(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_failure(errno));
  // Checked before the reserve, so an oversized journal is refused without taking memory for it.
  // The check in the loop covers a file that grows after fstat.
  if (static_cast<std::uint64_t>(st.st_size) > kJournalMaxBytes) return fail("归档日志超过 256 MiB");
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_failure(errno));
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > kJournalMaxBytes) return fail("归档日志超过 256 MiB");
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// Renames an unreadable journal aside, never over anything; the name it got.
std::string set_aside(int folder_fd, const std::string& name) {
  // Tries the plain suffix first, then ".1" to ".999" before it. RENAME_NOREPLACE makes an
  // existing target fail with EEXIST, the one error for which another name can help; after any
  // other the journal keeps its name.
  for (int n = 0; n < 1000; ++n) {
    const std::string aside = n == 0 ? name + std::string(kUnreadableSuffix)
                                     : name + "." + std::to_string(n) + std::string(kUnreadableSuffix);
    if (::renameat2(folder_fd, name.c_str(), folder_fd, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) break;
  }
  return name;
}

// The batch id a journal's file name carries, or "" for any other file.
std::string batch_of(std::string_view name) {
  if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) return {};
  const auto id = name.substr(kJournalPrefix.size(), name.size() - kJournalPrefix.size() - kJournalSuffix.size());
  return is_batch_id(id) ? std::string(id) : std::string();
}

std::vector<std::string> journal_names(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir))
    if (!batch_of(entry->d_name).empty()) names.emplace_back(entry->d_name);
  ::closedir(dir);
  // readdir promises no order. Sorting makes the result repeatable, because the stable sort in
  // interrupted() keeps this order among equal times.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Json to_json(const InterruptedBatch& batch) {
  Json out = Json::object();
  out["batch"] = batch.ids.batch;
  // The two forms are told apart by "error": when it is present, no project, folder or file lists
  // follow.
  if (!batch.error.empty()) {
    out["error"] = batch.error;
    out["kept_as"] = batch.kept_as;
    return out;
  }
  out["project"] = batch.ids.project;
  out["experiment"] = batch.ids.experiment;
  out["folder"] = batch.folder;
  Json files = Json::array();
  for (const auto& file : batch.archived) files.push_back(to_json(file));
  out["files"] = std::move(files);
  out["changed"] = batch.changed;
  out["unfinished"] = batch.unfinished;
  return out;
}

void ArchiveJournals::hold(JournalWriter& journal) {
  if (!journal.open()) return;
  const std::string path = journal.path().string();
  UniqueFd fd = journal.release();
  std::lock_guard lock(mutex_);
  held_[path] = std::move(fd);
}

Result<std::vector<InterruptedBatch>> ArchiveJournals::interrupted(const fs::path& root) {
  const fs::path folder = journal_folder(root);
  std::vector<std::pair<std::int64_t, InterruptedBatch>> found;
  for (const auto& name : journal_names(folder)) {
    const fs::path path = folder / name;
    // A flock belongs to one open of the file, so the descriptor opened below would collide even
    // with a lock this process holds. Journals in held_ therefore skip the locking and use the new
    // descriptor for reading alone.
    bool ours = false;
    {
      std::lock_guard lock(mutex_);
      ours = held_.contains(path.string());
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) continue;  // gone meanwhile, or not a plain file
    if (!ours) {
      int locked = 0;
      while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
      // Its program still runs. (A file system without locks gives another
      // error: the journal is taken up then.)
      if (locked != 0 && errno == EWOULDBLOCK) continue;
    }
    InterruptedBatch batch;
    batch.ids.batch = batch_of(name);
    auto text = read_bounded(fd.get());
    // A failed read is turned into a failed parse, so both end in the branch that sets the journal
    // aside.
    auto journal = text ? parse_journal(*text) : Result<JournalContent>(std::unexpected(text.error()));
    // finish() finds a journal by the batch id in its file name, so a plan with another id could
    // not be finished under the id reported.
    if (journal && journal->planned && journal->plan.ids.batch != batch.ids.batch)
      journal = fail("归档日志的批次编号与文件名不符");
    if (!journal) {
      UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      batch.error = journal.error().text;
      batch.kept_as = folder_fd.get() >= 0 ? set_aside(folder_fd.get(), name) : name;
      std::lock_guard lock(mutex_);
      held_.erase(path.string());
      // No creation time is known here, so 0 places the batch ahead of those with a positive time.
      found.emplace_back(0, std::move(batch));
      continue;
    }
    if (!journal->planned) {
      // Ended before its first line was on the disk: nothing was copied.
      ::unlink(path.c_str());
      // The file is unlinked before its lock goes, whether that lock is in held_ or on fd.
      std::lock_guard lock(mutex_);
      held_.erase(path.string());
      continue;
    }
    const JournalPlan& plan = journal->plan;
    const fs::path dir = root / plan.project_code / plan.tpl_code / plan.date;
    batch.ids = plan.ids;
    batch.folder = fs_text(dir.string());
    resolve(*journal, dir, batch);
    // Moving fd into held_ lets the lock outlive this call. For a journal already held, fd closes
    // at the end of the round, which leaves the lock on the earlier descriptor in place.
    if (!ours) {
      std::lock_guard lock(mutex_);
      held_[path.string()] = std::move(fd);
    }
    found.emplace_back(plan.created_at_ms, std::move(batch));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InterruptedBatch> out;
  for (auto& [_, batch] : found) out.push_back(std::move(batch));
  return out;
}

Result<void> ArchiveJournals::finish(const fs::path& root, std::string_view batch) {
  // The id becomes part of a path that is unlinked, so its form is checked before the path is
  // built.
  if (!is_batch_id(batch)) return fail("归档日志的批次编号无效");
  const fs::path path = journal_file(root, batch);
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(path.string()); it != held_.end()) {
    // Gone before it is unlocked, so no other program takes it up in between.
    ::unlink(path.c_str());
    held_.erase(it);
    return {};
  }
  // Not held by this object, so another program may be using the journal, and its lock is tried
  // before the unlink. A failed open, as after an earlier finish(), counts as done, which lets the
  // call be repeated.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return {};
  int locked = 0;
  while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (locked != 0 && errno == EWOULDBLOCK) return fail(FailureKind::busy, "归档日志正由另一个程序使用");
  ::unlink(path.c_str());
  return {};
}

}  // namespace pellum
