/*
 * Gives the rest of the program typed calls for Ed25519 keys and signatures, backed by a table of
 * functions in a separately loaded module, plus strict base64 through GLib. Each call that needs
 * the table fetches it with sign_module, which loads it at first use, then turns the module's
 * integer answers into a Result. The module hands text back through a sink callback, so no memory
 * changes owner across the boundary.
 */
#include "core/sign/signing.h"

#include <glib.h>

#include "core/base/program_module.h"

namespace pellum {
namespace {

Result<const SignModule*> find_and_load() {
  auto paths = program_module_paths(PELLUM_HASH_MODULE_FILE);
  if (!paths) return fail(FailureKind::unavailable, paths.error().text);
  auto table = open_program_module<SignModule>(*paths, kSignModuleEntry, "签名模块");
  if (!table) return fail(FailureKind::unavailable, table.error().text);
  const SignModule* module = *table;
  // The order counts: `size` and `interface` are the table's first members and are compared before
  // any pointer is read. A shorter table stops at the size test, so the members it lacks are not
  // touched.
  if (module->size != sizeof(SignModule) || module->interface != kSignModuleInterface || module->generate == nullptr ||
      module->sign == nullptr || module->verify == nullptr || module->public_pem == nullptr ||
      module->cleanse == nullptr || module->ts_request == nullptr || module->ts_check == nullptr)
    return fail(FailureKind::unavailable, "签名模块属于另一版本：" + std::to_string(module->interface) + "，本程序要 " +
                                              std::to_string(kSignModuleInterface));
  return module;
}

// Loaded once; a failure to load is kept and answered to every caller.
Result<const SignModule*> sign_module() {
  // Initialisation of a local static is thread-safe, so tasks that arrive together wait for one
  // load. As a failure is kept too, a module put right later is noticed only after a restart.
  static const Result<const SignModule*> module = find_and_load();
  return module;
}

// Appends because the module may deliver its output in several pieces; the string behind `sink`
// must therefore start out empty.
void append(void* sink, const char* bytes, std::size_t size) { static_cast<std::string*>(sink)->append(bytes, size); }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

// For timestamp.cpp, which calls the same table: null when it cannot be loaded.
const SignModule* loaded_sign_module() {
  // The reason for a failed load is dropped here; callers see only null.
  auto module = sign_module();
  return module ? *module : nullptr;
}

Result<NewKey> generate_signing_key(std::string_view passphrase) {
  // Refused before the module is loaded, so that no key is made under an empty passphrase.
  if (passphrase.empty()) return fail(FailureKind::invalid, "口令不能为空");
  auto module = sign_module();
  if (!module) return fail(module.error());
  NewKey key;
  const int done =
      (*module)->generate(passphrase.data(), passphrase.size(), &append, &key.encrypted_pem, key.public_key.data());
  if (done != 1) return fail("无法生成签名密钥");
  return key;
}

Result<Signature> sign_message(std::string_view encrypted_pem, std::string_view passphrase, std::string_view message) {
  auto module = sign_module();
  if (!module) return fail(module.error());
  Signature signature{};
  const int done = (*module)->sign(encrypted_pem.data(), encrypted_pem.size(), passphrase.data(), passphrase.size(),
                                   bytes(message), message.size(), signature.data());
  // A wrong passphrase gets a kind of its own, denied, so a caller can tell it from a damaged key
  // file, which is invalid.
  if (done == kSignWrongPassphrase) return fail(FailureKind::denied, "口令不对：签名密钥没有打开");
  if (done == kSignBadInput) return fail(FailureKind::invalid, "签名密钥文件已损坏");
  if (done != 1) return fail("签名失败");
  return signature;
}

Result<bool> verify_message(const PublicKey& key, std::string_view message, const Signature& signature) {
  auto module = sign_module();
  if (!module) return fail(module.error());
  // Anything but 1 counts as not valid; a failure is returned only when the module cannot be
  // loaded.
  return (*module)->verify(key.data(), bytes(message), message.size(), signature.data()) == 1;
}

Result<std::string> public_key_pem(const PublicKey& key) {
  auto module = sign_module();
  if (!module) return fail(module.error());
  std::string pem;
  if ((*module)->public_pem(key.data(), &append, &pem) != 1) return fail("无法写出公钥");
  return pem;
}

void wipe(std::string& text) {
  // Must come before clear(), which only sets the length to zero and leaves the characters in
  // memory.
  if (auto module = sign_module(); module && !text.empty()) (*module)->cleanse(text.data(), text.size());
  text.clear();
}

std::string base64_of(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// `size` is the exact number of decoded bytes expected. Every 3 bytes, or part of 3, take 4
// characters: 64 bytes need (64 + 2) / 3 * 4 = 88, and 32 need 44.
Result<std::string> bytes_of_base64(std::string_view text, std::size_t size) {
  // g_base64_decode takes any character; only the alphabet and its padding are let through.
  if (text.size() != (size + 2) / 3 * 4) return fail(FailureKind::invalid, "不是 base64");
  for (const char c : text)
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return fail(FailureKind::invalid, "不是 base64");
  // A string_view need not end in a NUL, which g_base64_decode relies on.
  const std::string copy(text);
  gsize length = 0;
  guchar* decoded = g_base64_decode(copy.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  // Encoding again must give the same text, which refuses misplaced padding and stray low bits:
  // "QR==" decodes to the byte A, but A encodes as "QQ==". Each value thus has a single accepted
  // spelling.
  if (out.size() != size || base64_of(out) != text) return fail(FailureKind::invalid, "不是 base64");
  return out;
}

}  // namespace pellum
