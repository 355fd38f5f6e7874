#include "core/base/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/base/hash_module.h"
#include "core/base/os_error.h"
#include "core/base/program_module.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace {

constexpr const char* kHashModuleName = "散列模块";

Result<const HashModule*> find_and_load() {
  auto paths = program_module_paths(PELLUM_HASH_MODULE_FILE);
  if (!paths) return fail(paths.error());
  auto table = open_program_module<HashModule>(*paths, kHashModuleEntry, kHashModuleName);
  if (!table) return fail(table.error());
  const HashModule* module = *table;
  if (module->size != sizeof(HashModule) || module->interface != kHashModuleInterface ||
      module->sha256_begin == nullptr || module->sha256_update == nullptr || module->sha256_finish == nullptr ||
      module->sha256_free == nullptr) {
    return fail("散列模块属于另一版本：" + std::to_string(module->interface) + "，本程序要 " +
                std::to_string(kHashModuleInterface));
  }
  return module;
}

// Opened on the first hash; the first caller loads it while any others wait
// (a function-local static is initialised once). The programs check at start
// that the module is installed (hash_module_installed); one that is there but
// cannot be loaded leaves no way to make a digest, and a digest that silently
// came out wrong would be worse than stopping: the program says why on its
// error output and ends.
const HashModule& hash_module() {
  static const HashModule* const module = [] {
    auto loaded = find_and_load();
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().text.c_str());
      std::abort();
    }
    return *loaded;
  }();
  return *module;
}

// The module only fails when memory runs out.
void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

struct Sha256::Context {
  const HashModule& module = hash_module();
  void* state = module.sha256_begin();
  ~Context() {
    if (state != nullptr) module.sha256_free(state);
  }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->state == nullptr) std::abort();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, std::size_t size) {
  if (size > 0) require(context_->module.sha256_update(context_->state, bytes, size));
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  unsigned char digest[kSha256Bytes];
  require(context_->module.sha256_finish(context_->state, digest));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kSha256Bytes);
  for (const unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_failure(errno));
  Sha256 hasher;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure(errno));
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return hasher.hex_digest();
}

bool is_sha256_hex(std::string_view text, bool lower_only) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !(upper && !lower_only)) return false;
  }
  return true;
}

Result<void> hash_module_installed() {
  auto paths = program_module_paths(PELLUM_HASH_MODULE_FILE);
  if (!paths) return fail(paths.error());
  auto found = find_program_module(*paths, kHashModuleName);
  if (!found) return fail(found.error());
  return {};
}

}  // namespace pellum
