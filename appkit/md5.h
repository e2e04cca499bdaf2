// The package digest: MD5 through OpenSSL, which only the programs link.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorsa {

// MD5 (RFC 1321) of `bytes` as 32 upper-case hexadecimal digits; empty when
// the cryptographic library refuses the digest.
std::string Md5Hex(std::span<const uint8_t> bytes);

}  // namespace vorsa
