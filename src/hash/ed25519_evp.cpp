// The signing part of the hash module: Ed25519 keys through libcrypto's EVP
// interface, the private key kept as encrypted PKCS#8.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/sign/sign_module.h"

namespace pellum {
namespace {

// These deleters let every early return below release what libcrypto has allocated so far.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeMdCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreeSig {
  void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
struct FreeP8 {
  void operator()(PKCS8_PRIV_KEY_INFO* p8) const { PKCS8_PRIV_KEY_INFO_free(p8); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// scrypt's cost: 2^14 rounds of 8 blocks, 16 MiB (libcrypto refuses more than 32 MiB
// without a memory limit of its own, which PKCS#8 cannot carry).
constexpr std::uint64_t kScryptN = 1u << 14;
// Memory is 128 * r * N bytes: 128 * 8 * 16384 = 16,777,216, so doubling either number doubles it.
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;

// Hands the memory BIO's bytes to the sink in one call. The bytes belong to the BIO, so the
// pointer is good only during that call. With nothing in the BIO the sink is not called and the
// result is 0.
int write_bio(BIO* bio, SignSink out, void* sink) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0) return 0;
  out(sink, data, static_cast<std::size_t>(size));
  return 1;
}

// Makes a key pair, gives out the raw public key and sends the private key, sealed under the
// passphrase, to the sink as PEM. `public_key` is filled before the sealing starts, so its
// contents count only when 1 is returned.
int generate(const char* passphrase, std::size_t passphrase_size, SignSink pem, void* pem_sink,
             unsigned char* public_key) {
  // The size is narrowed to int for PKCS8_set0_pbe further down, hence the upper limit.
  if (passphrase_size == 0 || passphrase_size > INT_MAX) return kSignBadInput;
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (made == nullptr) return 0;
  const Key key(made);
  // Goes in as the room in the caller's buffer and comes back as the bytes written, so it is
  // compared again after the call.
  std::size_t public_size = kEd25519PublicBytes;
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_size) != 1 || public_size != kEd25519PublicBytes)
    return 0;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeP8> info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return 0;
  // With no salt and no IV given, libcrypto draws random ones, so the same key and passphrase seal
  // to different text each time.
  X509_ALGOR* pbe = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, kScryptP);
  if (pbe == nullptr) return 0;
  // Takes the algorithm only when it succeeds.
  std::unique_ptr<X509_SIG, FreeSig> sealed(
      PKCS8_set0_pbe(passphrase, static_cast<int>(passphrase_size), info.get(), pbe));
  if (!sealed) {
    // On success `sealed` owns the algorithm, so it is freed by hand on this path alone.
    X509_ALGOR_free(pbe);
    return 0;
  }
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return 0;
  return write_bio(bio.get(), pem, pem_sink);
}

// Opens the sealed key, checks its type and signs the message in one call. `signature` must have
// room for kEd25519SignatureBytes. Bad input, a wrong passphrase and a libcrypto failure have
// separate results, and only 1 means that the signature is there.
int sign(const char* pem, std::size_t pem_size, const char* passphrase, std::size_t passphrase_size,
         const unsigned char* message, std::size_t message_size, unsigned char* signature) {
  if (pem_size > INT_MAX || passphrase_size > INT_MAX) return kSignBadInput;
  const Bio bio(BIO_new_mem_buf(pem, static_cast<int>(pem_size)));
  if (!bio) return 0;
  // Only the encrypted form is read: a key kept in the clear is not this program's.
  std::unique_ptr<X509_SIG, FreeSig> sealed(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  if (!sealed) return kSignBadInput;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeP8> info(
      PKCS8_decrypt(sealed.get(), passphrase, static_cast<int>(passphrase_size)));
  // Any failed decryption ends here, so damaged ciphertext in a readable PEM block is also
  // reported as a wrong passphrase.
  if (!info) return kSignWrongPassphrase;
  const Key key(EVP_PKCS82PKEY(info.get()));
  // PKCS#8 can carry other kinds of key, such as RSA, so the type is checked before signing.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return kSignBadInput;
  const std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  std::size_t signature_size = kEd25519SignatureBytes;
  // The digest stays null because Ed25519 does its own hashing. It also needs the whole message at
  // once, so there is no update step here.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_size, message, message_size) != 1 ||
      signature_size != kEd25519SignatureBytes)
    return 0;
  return 1;
}

// Answers 1 only for a matching signature. An unusable key, a libcrypto failure and a mismatch all
// give 0.
int verify(const unsigned char* public_key, const unsigned char* message, std::size_t message_size,
           const unsigned char* signature) {
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, kEd25519PublicBytes));
  if (!key) return 0;
  const std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return 0;
  // EVP_DigestVerify can also return a negative number on error; comparing with 1 keeps that from
  // counting as true.
  return EVP_DigestVerify(ctx.get(), signature, kEd25519SignatureBytes, message, message_size) == 1 ? 1 : 0;
}

int public_pem(const unsigned char* public_key, SignSink pem, void* pem_sink) {
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, kEd25519PublicBytes));
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return 0;
  return write_bio(bio.get(), pem, pem_sink);
}

// OPENSSL_cleanse is used because a plain memset before a buffer is released may be optimized
// away.
void cleanse(void* bytes, std::size_t size) { OPENSSL_cleanse(bytes, size); }

// ---- RFC 3161 time stamps ------------------------------------------------------

struct FreeTsReq {
  void operator()(TS_REQ* req) const { TS_REQ_free(req); }
};
struct FreeTsResp {
  void operator()(TS_RESP* resp) const { TS_RESP_free(resp); }
};
struct FreeVerify {
  void operator()(TS_VERIFY_CTX* ctx) const { TS_VERIFY_CTX_free(ctx); }
};
struct FreePkcs7 {
  void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct FreeImprint {
  void operator()(TS_MSG_IMPRINT* imprint) const { TS_MSG_IMPRINT_free(imprint); }
};
struct FreeAlgor {
  void operator()(X509_ALGOR* algor) const { X509_ALGOR_free(algor); }
};
struct FreeInteger {
  void operator()(ASN1_INTEGER* n) const { ASN1_INTEGER_free(n); }
};
struct FreeBn {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct FreeTstInfo {
  void operator()(TS_TST_INFO* info) const { TS_TST_INFO_free(info); }
};

constexpr std::size_t kDigestBytes = 32;

// Reads the nonce as a big-endian number, so leading zero bytes do not count: 00 01 and 01 both
// become 1. The caller owns the result; null means a size outside 1 to 64 or a failed allocation.
ASN1_INTEGER* nonce_integer(const unsigned char* nonce, std::size_t size) {
  if (size == 0 || size > 64) return nullptr;
  const std::unique_ptr<BIGNUM, FreeBn> n(BN_bin2bn(nonce, static_cast<int>(size), nullptr));
  return n ? BN_to_ASN1_INTEGER(n.get(), nullptr) : nullptr;
}

// Builds the request both for sending and for checking the reply, so the same digest and nonce
// must be given both times. It asks for the signer's certificate to be included in the token,
// where the later check can find it.
std::unique_ptr<TS_REQ, FreeTsReq> make_request(const unsigned char* digest, const unsigned char* nonce,
                                                std::size_t nonce_size) {
  std::unique_ptr<TS_REQ, FreeTsReq> req(TS_REQ_new());
  const std::unique_ptr<TS_MSG_IMPRINT, FreeImprint> imprint(TS_MSG_IMPRINT_new());
  const std::unique_ptr<X509_ALGOR, FreeAlgor> algor(X509_ALGOR_new());
  const std::unique_ptr<ASN1_INTEGER, FreeInteger> n(nonce_integer(nonce, nonce_size));
  if (!req || !imprint || !algor || !n) return nullptr;
  // The setters copy what they are given.
  if (X509_ALGOR_set0(algor.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algor.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest), kDigestBytes) != 1 ||
      TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
      TS_REQ_set_nonce(req.get(), n.get()) != 1 || TS_REQ_set_cert_req(req.get(), 1) != 1)
    return nullptr;
  return req;
}

int ts_request(const unsigned char* digest, const unsigned char* nonce, std::size_t nonce_size, SignSink der,
               void* der_sink) {
  const auto req = make_request(digest, nonce, nonce_size);
  if (!req) return 0;
  // Starting from null makes i2d_TS_REQ allocate the buffer, which must go back through
  // OPENSSL_free once the sink has returned.
  unsigned char* out = nullptr;
  const int size = i2d_TS_REQ(req.get(), &out);
  if (size <= 0) return 0;
  der(der_sink, reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  return 1;
}

// libcrypto's reasons, last first, for the failure text.
void write_errors(SignSink why, void* why_sink, const char* lead) {
  std::string text = lead;
  unsigned long code = 0;
  char line[256];
  // Each call takes an entry off this thread's error queue, so the queue is empty afterwards.
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, line, sizeof line);
    text += "; ";
    text += line;
  }
  why(why_sink, text.data(), text.size());
}

// Collects the bundle's certificates into a store that the caller owns. A bundle that yields none
// gives null, so a check never starts with an empty store.
X509_STORE* trust_store(const char* pem, std::size_t size) {
  if (size > INT_MAX) return nullptr;
  const Bio bio(BIO_new_mem_buf(pem, static_cast<int>(size)));
  if (!bio) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
    // The store holds its own reference to the certificate; this drops the one the read returned.
    X509_free(cert);
  }
  // Left in the queue, that entry would turn up in the text write_errors puts together for a later
  // failed check.
  ERR_clear_error();  // the end of the bundle reads as a failure
  if (added == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// Checks a service's full reply, or a bare token when `is_token` is not 0, against the digest, the
// nonce and the trusted certificates. On success the token goes to its sink and `*time` is set. A
// return of 0 does not always come with a text in `why`.
int ts_check(const unsigned char* digest, const unsigned char* nonce, std::size_t nonce_size, const char* reply,
             std::size_t reply_size, int is_token, const char* trust_pem, std::size_t trust_size, SignSink token,
             void* token_sink, SignSink why, void* why_sink, long long* time) {
  // Entries left by earlier calls on this thread would otherwise be listed as reasons for this
  // check's failure.
  ERR_clear_error();
  const auto say = [&](const char* text) {
    why(why_sink, text, std::strlen(text));
    return 0;
  };
  if (reply_size > INT_MAX) return say("时间戳回复太大");
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply);
  std::unique_ptr<TS_RESP, FreeTsResp> resp;
  std::unique_ptr<PKCS7, FreePkcs7> kept;
  if (is_token != 0) {
    kept.reset(d2i_PKCS7(nullptr, &bytes, static_cast<long>(reply_size)));
    if (!kept) return say("时间戳令牌无法读取");
  } else {
    resp.reset(d2i_TS_RESP(nullptr, &bytes, static_cast<long>(reply_size)));
    if (!resp) return say("时间戳服务的回复不是 RFC 3161 回复");
  }
  // The request as it was made says what to check: its imprint, its nonce, the version.
  const auto req = make_request(digest, nonce, nonce_size);
  if (!req) return 0;
  const std::unique_ptr<TS_VERIFY_CTX, FreeVerify> ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
  if (!ctx) return 0;
  X509_STORE* store = trust_store(trust_pem, trust_size);
  if (store == nullptr) return say("信任的时间戳证书中没有证书");
  TS_VERIFY_CTX_set_store(ctx.get(), store);  // the context owns it from here
  // A context made from a request leaves the signature check off. Without this flag the imprint
  // and nonce would be compared but the trust store would not be used.
  TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE);
  const int valid =
      is_token != 0 ? TS_RESP_verify_token(ctx.get(), kept.get()) : TS_RESP_verify_response(ctx.get(), resp.get());
  if (valid != 1) {
    write_errors(why, why_sink, "时间戳未通过核验");
    return 0;
  }
  // The token stays owned by `resp` or `kept`, so `got` must not be freed.
  PKCS7* got = is_token != 0 ? kept.get() : TS_RESP_get_token(resp.get());
  unsigned char* out = nullptr;
  const int size = i2d_PKCS7(got, &out);
  if (size <= 0) return 0;
  // The token goes out before its time is read, so a caller may receive one and still get 0; it
  // counts only with a result of 1.
  token(token_sink, reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  const std::unique_ptr<TS_TST_INFO, FreeTstInfo> info(PKCS7_to_TS_TST_INFO(got));
  // Token times are in UTC, so the fields are converted with timegm, which ignores the local time
  // zone: midnight on 2 January 1970 gives 86400.
  std::tm when{};
  if (!info || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &when) != 1) return say("时间戳中没有时间");
  *time = static_cast<long long>(timegm(&when));
  return 1;
}

// The entries are matched by position, so their order must follow the fields of SignModule.
constexpr SignModule kModule{sizeof(SignModule), kSignModuleInterface, &generate, &sign, &verify, &public_pem,
                             &cleanse,           &ts_request,          &ts_check};

}  // namespace
}  // namespace pellum

// C linkage and default visibility keep the symbol findable under its plain name. The table has
// static storage, so the pointer stays good as long as the module is loaded.
extern "C" __attribute__((visibility("default"))) const pellum::SignModule* pellum_sign_module() {
  return &pellum::kModule;
}
