// The tracked allocator for large or long-lived buffers. Every block carries a
// "CK" header with its caller's tag and size and a guard byte after the
// payload, so that damage is found when the block is copied into or freed,
// and the accounting follows how much the program holds.
//
// Sizes derived from disk data must be capped by the caller before they get
// here. A request the heap cannot meet fails the job the calling thread
// works for (AllocationFailure, caught where the job's thread starts); on a
// thread that works for no job it ends the process.
//
// Each job has a MemoryAccount: what the tracked buffers made on its threads
// hold, shown in its progress record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>

namespace vorsa {

// Bytes a block costs beyond its payload: 8 of header, 1 guard byte.
inline constexpr uint64_t kBlockOverhead = 9;
// The accounting reports each new 100 MiB level from 10 on.
inline constexpr uint64_t kMemoryLevel = 0x6400000;

// Bytes held by the tracked buffers of one job, and the most it held.
class MemoryAccount {
 public:
  void Charge(uint64_t bytes);
  void Refund(uint64_t bytes);
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> peak_{0};
};

// The account of the job the calling thread works for; null on other threads.
const std::shared_ptr<MemoryAccount>& CurrentMemoryAccount();
// Charges the calling thread's tracked buffers to `account` while it lives.
class MemoryAccountScope {
 public:
  explicit MemoryAccountScope(std::shared_ptr<MemoryAccount> account);
  ~MemoryAccountScope();
  MemoryAccountScope(const MemoryAccountScope&) = delete;
  MemoryAccountScope& operator=(const MemoryAccountScope&) = delete;

 private:
  std::shared_ptr<MemoryAccount> previous_;
};

// A request the heap could not meet, on a thread that works for a job.
class AllocationFailure : public std::bad_alloc {
 public:
  AllocationFailure(size_t size, uint16_t tag) : size_(size), tag_(tag) {}
  const char* what() const noexcept override { return "tracked allocation failed"; }
  size_t size() const { return size_; }
  uint16_t tag() const { return tag_; }

 private:
  size_t size_;
  uint16_t tag_;
};

// A zero-filled payload of `size` bytes. Alloc(0) gives a valid empty block.
// When the heap cannot meet the request it is reported (event 19); a thread
// that works for a job gets AllocationFailure, any other tells the user and
// ends the process (FatalError 1).
void* Alloc(size_t size, uint16_t tag);
// Releases a block from Alloc; nullptr does nothing. A block whose header is
// damaged is reported and left alone; one whose guard byte is damaged is
// reported and released.
void Free(void* block);

// Copies `size` bytes into a tracked block, never past its end.
void SafeCopy(uint16_t tag, size_t size, void* destination, const void* source);
void SafeCopyAt(uint16_t tag, size_t size, void* destination, size_t offset, const void* source);

// Reports damage of `type` (16 header, 17 guard byte, 18 copy too large) for
// `tag`, at most once per tag in a run.
void ReportMemoryDamage(uint32_t type, uint32_t tag);

// Bytes held now, payloads plus overhead.
uint64_t AllocatedBytes();

// Memory the process accounts for that does not come from Alloc (the scan's
// ring slots, which the sector reader maps page-aligned): counted into the
// total, its level reports and the current job's account while it lives.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  explicit MemoryCharge(uint64_t bytes);
  ~MemoryCharge();
  MemoryCharge(MemoryCharge&& other) noexcept;
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;

 private:
  uint64_t bytes_ = 0;
  std::shared_ptr<MemoryAccount> account_;
};

// A tracked block of bytes owned: zero-filled, charged to the account of the
// job whose thread made it until it is destroyed, wherever that happens.
class TrackedBytes {
 public:
  TrackedBytes() = default;
  TrackedBytes(size_t size, uint16_t tag);
  ~TrackedBytes();
  TrackedBytes(TrackedBytes&& other) noexcept;
  TrackedBytes& operator=(TrackedBytes&& other) noexcept;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() const { return {data_, size_}; }
  // Keeps only the first `size` bytes in view (the block is not reallocated).
  void ShrinkTo(size_t size);

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t allocated_ = 0;
  std::shared_ptr<MemoryAccount> account_;
};

// An allocator of tracked blocks for standard containers (the hit store's
// chunk lists). Its allocations are charged to the account of the job whose
// thread made the allocator, and refunded to it whoever frees them.
template <typename T, uint16_t Tag>
class TrackedAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  TrackedAllocator() : account_(CurrentMemoryAccount()) {}
  template <typename U>
  TrackedAllocator(const TrackedAllocator<U, Tag>& other) : account_(other.account()) {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = Alloc(count * sizeof(T), Tag);
    if (account_) account_->Charge(count * sizeof(T));
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) {
    if (account_) account_->Refund(count * sizeof(T));
    Free(block);
  }
  const std::shared_ptr<MemoryAccount>& account() const { return account_; }
  template <typename U>
  bool operator==(const TrackedAllocator<U, Tag>& other) const {
    return account_ == other.account();
  }
  template <typename U>
  struct rebind {
    using other = TrackedAllocator<U, Tag>;
  };

 private:
  std::shared_ptr<MemoryAccount> account_;
};

// Extra lines for the memory-level reports of levels 10 to 12 (the
// catalogue's partition summary); the catalogue installs it.
void SetMemoryLevelDetail(std::function<std::string()> detail);

}  // namespace vorsa
