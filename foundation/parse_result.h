// What decoding one on-disk structure came to.
//
// Every decoder says which of three things happened:
//   a value     the bytes are this structure and every field checked out;
//   NotThis     the bytes are not this structure at all (no signature, the
//               wrong magic): silent, because probing tries every kind;
//   Damage      the bytes claim to be this structure but a field is wrong:
//               which structure, where it lies on the device, which field,
//               and why, so a listing can say what it skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {

struct NotThis {};

struct Damage {
  std::string structure;      // "NTFS boot sector", "MFT record", ...
  uint64_t deviceOffset = 0;  // byte offset of the structure on its device
  uint64_t fieldOffset = 0;   // byte offset of the field within the structure
  std::string field;          // the field's name
  std::string reason;         // why it was refused

  // "MFT record at byte 3221225472: field 'bytes in use' at +24: exceeds the record size"
  std::string Describe() const;
};

template <typename T>
class Parsed {
 public:
  Parsed(T value) : state_(std::move(value)) {}  // NOLINT: a value converts implicitly
  Parsed(NotThis) : state_(NotThis{}) {}         // NOLINT
  Parsed(Damage damage) : state_(std::move(damage)) {}  // NOLINT

  bool valid() const { return std::holds_alternative<T>(state_); }
  bool notThis() const { return std::holds_alternative<NotThis>(state_); }
  bool damaged() const { return std::holds_alternative<Damage>(state_); }
  explicit operator bool() const { return valid(); }

  const T& value() const& { return std::get<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &std::get<T>(state_); }
  const Damage& damage() const { return std::get<Damage>(state_); }

 private:
  std::variant<T, NotThis, Damage> state_;
};

// The checks of one structure, made in one block after its fields are read.
// The first check that fails names the damage; later ones are not looked at,
// so each refused structure carries exactly one reason.
//
//   StructureCheck check("FAT boot sector", deviceOffset);
//   check.Fields(cursor);  // a field that did not fit
//   check.Require(IsPowerOfTwo(bytesPerSector), 11, "bytes per sector", "not a power of two");
//   if (check.failed()) return check.damage();
class StructureCheck {
 public:
  StructureCheck(std::string_view structure, uint64_t deviceOffset)
      : structure_(structure), deviceOffset_(deviceOffset) {}

  // Takes over the cursor's sticky error, if any, as "does not fit".
  StructureCheck& Fields(const ByteCursor& cursor);
  // Records the damage when `condition` is false and nothing failed before.
  StructureCheck& Require(bool condition, uint64_t fieldOffset, std::string_view field, std::string_view reason);

  bool failed() const { return failed_; }
  const Damage& damage() const& { return damage_; }
  Damage damage() && { return std::move(damage_); }

 private:
  std::string_view structure_;
  uint64_t deviceOffset_;
  bool failed_ = false;
  Damage damage_;
};

// The structures a parse or a decoder refused, with their reasons. Bounded, so a volume
// of damaged records cannot fill memory with reports of them.
class ParseDiagnostics {
 public:
  static constexpr size_t kKept = 10000;

  void Skip(Damage damage) {
    ++skippedCount_;
    if (skipped_.size() < kKept) skipped_.push_back(std::move(damage));
  }
  const std::vector<Damage>& skipped() const { return skipped_; }
  // Every refusal, also those past the kept ones.
  size_t skippedCount() const { return skippedCount_; }

 private:
  std::vector<Damage> skipped_;
  size_t skippedCount_ = 0;
};

inline bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace vorsa
