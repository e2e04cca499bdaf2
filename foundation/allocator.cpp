/*
 * Wraps calloc and free in blocks framed by an 8-byte header and a trailing guard byte, and keeps
 * one process-wide byte total under a mutex beside optional per-job MemoryAccount counters reached
 * through a thread_local pointer. Alloc and MemoryCharge add to the total; Free and MemoryCharge's
 * destructor take from it. Each rise passes through NoteLevel, which reports every new 100 MiB
 * level from 10 up. TrackedBytes and TrackedAllocator capture the calling thread's account when
 * made, so the refund reaches that account whichever thread frees. Damage found in headers, guards
 * or copies is reported once per tag.
 */
#include "foundation/allocator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/events.h"
#include "foundation/process.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr uint16_t kMagic = 0x4B43;  // "CK"
constexpr uint8_t kGuard = 'K';
// Header layout, little-endian: magic at 0, tag at 2, payload size as 32 bits at 4; the payload
// follows, then the guard byte.
constexpr size_t kHeader = 8;
constexpr uint32_t kUnknownTag = 999;
// The 32-bit systems of old ran out near here; a hint to use a 64-bit one.
constexpr uint64_t kLargeTotal = 0x44C00000;

// The total includes the per-block overhead. highestLevel only grows, so a level is reported once
// even if the total falls and climbs again.
struct Accounting {
  std::mutex lock;
  uint64_t total = 0;
  uint64_t highestLevel = 0;
  std::function<std::string()> levelDetail;
};

struct DamageLog {
  std::mutex lock;
  // Never cleared, so each tag is reported at most once per run.
  std::set<uint32_t> reportedTags;
};

Accounting& Account() {
  static Accounting accounting;
  return accounting;
}

DamageLog& Damage() {
  static DamageLog log;
  return log;
}

// Precondition: `payload` came from Alloc, so the header sits just before it.
uint8_t* BlockStart(void* payload) { return static_cast<uint8_t*>(payload) - kHeader; }

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool MagicOk(const uint8_t* block) { return Load16(block) == kMagic; }
uint16_t TagOf(const uint8_t* block) { return Load16(block + 2); }
uint32_t SizeOf(const uint8_t* block) { return Load32(block + 4); }

// Writes the guard at kHeader + size, so the block must hold size + kBlockOverhead bytes, as Alloc
// allocates.
void WriteHeader(uint8_t* block, uint16_t tag, uint32_t size) {
  const uint8_t header[kHeader] = {
      kMagic & 0xFF, kMagic >> 8, static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
      static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
      static_cast<uint8_t>(size >> 24)};
  std::memcpy(block, header, kHeader);
  block[kHeader + size] = kGuard;
}

std::string DamageText(uint32_t type, uint32_t tag) {
  const char* format = type == kEventMemoryBegin ? "Mem begin err: %u  "
                       : type == kEventMemoryEnd ? "Mem end err: %u  "
                       : type == kEventMemoryOper ? "Mem oper: %u  "
                                                  : "Mem xxx: %u  ";
  return FormatText(format, {uint64_t{tag}});
}

thread_local std::shared_ptr<MemoryAccount> threadAccount;

// The failure is always reported first. A thread with an account then throws; any other thread
// shows the message and ends the process.
[[noreturn]] void AllocationFailed(size_t size, uint16_t tag) {
  uint64_t total = 0;
  {
    Accounting& account = Account();
    std::lock_guard hold(account.lock);
    total = account.total;
  }
  uint64_t allMiB = 0, freeMiB = 0;
  MemoryMiB(&allMiB, &freeMiB);
  ReportEvent(kEventMemoryCount,
              "Mem size: " + std::to_string(total) + "    alloc size: " + std::to_string(size) +
                  FormatText("   line: %u  AllMem: %u   FreeMem: %u     ", {uint64_t{tag}, allMiB, freeMiB}),
              false);
  // A job ends as failed, with its reason; the program goes on.
  if (threadAccount) throw AllocationFailure(size, tag);
  ReportEvent(kEventFatal, Facts().runText, false);
  std::string message = GetText("AllocMemFailed") + ": " + SizeText(size);
  // The 64-bit hint is added only when the OS text contains "32" and the total exceeds
  // kLargeTotal.
  if (Facts().osText.find("32") != std::string::npos && total > kLargeTotal) message += "\n" + GetText("NeedUseOs64");
  ShowUserMessage(message);
  FatalError(1, "Alloc mem failed!");
}

// Called after each allocation with the new total.
void NoteLevel(uint64_t total) {
  Accounting& account = Account();
  uint64_t level = 0;
  std::function<std::string()> detail;
  {
    std::lock_guard hold(account.lock);
    // Example: a total of 1,153,433,600 bytes divided by 104,857,600 gives level 11. Levels below
    // 10 still raise highestLevel, so reaching 10 is reported exactly once.
    level = total / kMemoryLevel;
    if (level <= account.highestLevel) return;
    account.highestLevel = level;
    if (level < 10) return;
    detail = account.levelDetail;
  }
  // The detail may allocate itself: it runs outside the lock.
  std::string text = FormatText("Mem big: %u(MB)", {total >> 20});
  // The installed detail is added only at levels 10 to 12.
  if (level <= 12 && detail) text += detail();
  ReportEvent(kEventMemoryLevel, text, true);
}

void AddToTotal(uint64_t bytes) {
  uint64_t total = 0;
  {
    Accounting& account = Account();
    std::lock_guard hold(account.lock);
    account.total += bytes;
    total = account.total;
  }
  NoteLevel(total);
}

void TakeFromTotal(uint64_t bytes) {
  bool anomaly = false;
  uint64_t total = 0;
  {
    Accounting& account = Account();
    std::lock_guard hold(account.lock);
    total = account.total;
    // Subtracting would wrap below zero; the total is left unchanged and the mismatch is reported
    // instead.
    anomaly = account.total < bytes;
    if (!anomaly) account.total -= bytes;
  }
  if (anomaly) ReportEvent(kEventMemoryCount, FormatText("Mem size: %u    free size: %u", {total, bytes}), true);
}

}  // namespace

void MemoryAccount::Charge(uint64_t bytes) {
  // fetch_add returns the old value, so `bytes` is added again to get the new one.
  const uint64_t now = bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads `peak`. The loop stops once another thread stored a
  // peak at least as high, or this store succeeds.
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void MemoryAccount::Refund(uint64_t bytes) { bytes_.fetch_sub(bytes, std::memory_order_relaxed); }

const std::shared_ptr<MemoryAccount>& CurrentMemoryAccount() { return threadAccount; }

// The replaced account is kept and restored by the destructor, so scopes nest.
MemoryAccountScope::MemoryAccountScope(std::shared_ptr<MemoryAccount> account)
    : previous_(std::exchange(threadAccount, std::move(account))) {}

MemoryAccountScope::~MemoryAccountScope() { threadAccount = std::move(previous_); }

void* Alloc(size_t size, uint16_t tag) {
  // The size must fit the 32-bit header field together with the overhead; larger requests fail
  // like a heap refusal.
  if (size > UINT32_MAX - kBlockOverhead) AllocationFailed(size, tag);
  // calloc zero-fills the payload. Alloc charges only the process total; the job accounts are
  // charged by its callers.
  auto* block = static_cast<uint8_t*>(std::calloc(1, size + kBlockOverhead));
  if (!block) AllocationFailed(size, tag);
  WriteHeader(block, tag, static_cast<uint32_t>(size));
  AddToTotal(size + kBlockOverhead);
  return block + kHeader;
}

void Free(void* payload) {
  if (!payload) return;
  uint8_t* block = BlockStart(payload);
  // With the header unreadable the size is unknown: the block is neither freed nor subtracted from
  // the total, and it is reported under kUnknownTag.
  if (!MagicOk(block)) {
    ReportMemoryDamage(kEventMemoryBegin, kUnknownTag);
    return;
  }
  const uint32_t size = SizeOf(block);
  // A damaged guard byte is only reported; the block is still released.
  if (block[kHeader + size] != kGuard) ReportMemoryDamage(kEventMemoryEnd, TagOf(block));
  TakeFromTotal(size + kBlockOverhead);
  // A freed block must not pass for a live one.
  block[0] = 0;
  std::free(block);
}

void SafeCopy(uint16_t tag, size_t size, void* destination, const void* source) {
  SafeCopyAt(tag, size, destination, 0, source);
}

void SafeCopyAt(uint16_t tag, size_t size, void* destination, size_t offset, const void* source) {
  if (!destination || !source || size == 0) return;
  uint8_t* block = BlockStart(destination);
  if (!MagicOk(block)) {
    ReportMemoryDamage(kEventMemoryBegin, tag);
    return;
  }
  const size_t capacity = SizeOf(block);
  size_t count = size;
  // Comparing against capacity - offset avoids overflowing offset + size. Example: capacity 100,
  // offset 90, size 20 copies 10 bytes; offset 120 copies nothing.
  if (offset > capacity || size > capacity - offset) {
    ReportMemoryDamage(kEventMemoryOper, tag);
    count = offset < capacity ? capacity - offset : 0;
  }
  if (count > 0) std::memmove(static_cast<uint8_t*>(destination) + offset, source, count);
}

void ReportMemoryDamage(uint32_t type, uint32_t tag) {
  {
    DamageLog& log = Damage();
    std::lock_guard hold(log.lock);
    // A repeated tag returns silently. The lock is released before reporting, so ReportEvent runs
    // unlocked.
    if (!log.reportedTags.insert(tag).second) return;
  }
  const std::string text = DamageText(type, tag);
  ReportEvent(type, text, true);
  DebugOutput(text);
}

uint64_t AllocatedBytes() {
  Accounting& account = Account();
  std::lock_guard hold(account.lock);
  return account.total;
}

void SetMemoryLevelDetail(std::function<std::string()> detail) {
  Accounting& account = Account();
  std::lock_guard hold(account.lock);
  account.levelDetail = std::move(detail);
}

// The thread's account is captured now, and the destructor refunds that same account.
MemoryCharge::MemoryCharge(uint64_t bytes) : bytes_(bytes), account_(threadAccount) {
  AddToTotal(bytes_);
  if (account_) account_->Charge(bytes_);
}

MemoryCharge::~MemoryCharge() {
  // Moved-from and zero-byte charges skip the refund.
  if (bytes_ == 0) return;
  TakeFromTotal(bytes_);
  if (account_) account_->Refund(bytes_);
}

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)), account_(std::move(other.account_)) {}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    // `old` takes over this object's current charge and refunds it when it leaves scope.
    MemoryCharge old(std::move(*this));
    bytes_ = std::exchange(other.bytes_, 0);
    account_ = std::move(other.account_);
  }
  return *this;
}

TrackedBytes::TrackedBytes(size_t size, uint16_t tag)
    : data_(static_cast<uint8_t*>(Alloc(size, tag))), size_(size), allocated_(size), account_(threadAccount) {
  if (account_) account_->Charge(allocated_);
}

TrackedBytes::~TrackedBytes() { Release(); }

TrackedBytes::TrackedBytes(TrackedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      account_(std::move(other.account_)) {}

TrackedBytes& TrackedBytes::operator=(TrackedBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
    account_ = std::move(other.account_);
  }
  return *this;
}

// ShrinkTo never grows the view; allocated_ stays the same, so the refund still matches the
// charge.
void TrackedBytes::ShrinkTo(size_t size) { size_ = std::min(size, size_); }

void TrackedBytes::Release() {
  if (!data_) return;
  if (account_) account_->Refund(allocated_);
  Free(data_);
  data_ = nullptr;
  size_ = allocated_ = 0;
  account_.reset();
}

}  // namespace vorsa
