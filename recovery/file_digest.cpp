/*
 * Computes MD5 and SHA-256 together through two OpenSSL digest contexts held in a private State:
 * Update feeds each chunk to both, and Finish turns each into lower-case hex and replaces the
 * State, so the object can digest the next file.
 */
#include "recovery/file_digest.h"

#include <openssl/evp.h>

namespace vorsa {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Returns a null context when allocation fails; Update then skips that digest and FinishHex gives
// an empty string for it.
Context Start(const EVP_MD* type) {
  Context context(EVP_MD_CTX_new());
  if (context) EVP_DigestInit_ex(context.get(), type, nullptr);
  return context;
}

std::string FinishHex(Context& context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0x3A becomes "3a".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

struct FileDigests::State {
  Context md5 = Start(EVP_md5());
  Context sha256 = Start(EVP_sha256());
};

FileDigests::FileDigests() : state_(std::make_unique<State>()) {}
FileDigests::~FileDigests() = default;

void FileDigests::Update(std::span<const uint8_t> bytes) {
  if (state_->md5) EVP_DigestUpdate(state_->md5.get(), bytes.data(), bytes.size());
  if (state_->sha256) EVP_DigestUpdate(state_->sha256.get(), bytes.data(), bytes.size());
}

Digests FileDigests::Finish() {
  Digests digests{FinishHex(state_->md5), FinishHex(state_->sha256)};
  state_ = std::make_unique<State>();
  return digests;
}

}  // namespace vorsa
