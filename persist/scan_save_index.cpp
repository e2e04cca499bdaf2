/*
 * Reads, writes and edits the index of saved scans. Each entry is packed into a fixed 2180-byte
 * record: numbers go through Put, and texts go through the kTextFields table, which encoding and
 * decoding share. ReadAllEntries checks the file's size and decodes every entry, and
 * ReadScanSaveIndex then drops entries whose data file is gone. AppendScanSaveEntry and
 * DeleteScanSaveEntry take an exclusive lock on a separate file in the folder. Under that lock
 * they read the index again, change the list and write it back whole through WriteFileAtomically.
 */
#include "persist/scan_save_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/utf16.h"
#include "foundation/whole_file.h"

namespace vorsa {
namespace {

// WriteIndex writes these bytes before the entries; ReadAllEntries only skips over them.
constexpr uint8_t kHeader[kScanSaveHeaderBytes] = {'R', 'V', 'I', 'D', 'X', '1', 0, 0};
// No index of saves anybody keeps comes near this (30,000 entries).
constexpr uint64_t kMaxIndexBytes = 64 * 1024 * 1024;
// A lock file of its own, because the index is replaced by rename: a lock held on the index would
// stay on the old file, which the next writer no longer sees.
constexpr char kLockName[] = "ScanSave.lock";

// A text field: where it lies in the entry and how many UTF-16 units it
// holds, its terminator included.
struct TextField {
  size_t offset;
  size_t units;
  // A member pointer, so that one loop can encode, and one loop decode, all nine text fields.
  std::string ScanSaveEntry::*text;
  bool path;  // a path cut short leads nowhere: refused rather than cut
};

// Each field spans units*2 bytes. For example, displayName at 112 with 128 units ends at 367, and
// modelName starts at 368. dataPath at 1660 with 260 units ends at 2180, the entry's size.
constexpr TextField kTextFields[] = {
    {32, 10, &ScanSaveEntry::readSuccess, false},    {52, 10, &ScanSaveEntry::completion, false},
    {72, 20, &ScanSaveEntry::saveTime, false},       {112, 128, &ScanSaveEntry::displayName, false},
    {368, 128, &ScanSaveEntry::modelName, false},    {624, 128, &ScanSaveEntry::volumePath, true},
    {880, 128, &ScanSaveEntry::openPath, false},     {1140, 260, &ScanSaveEntry::sourcePath, true},
    {1660, 260, &ScanSaveEntry::dataPath, true},
};

template <typename T>
void Put(std::array<uint8_t, kScanSaveEntryBytes>& out, size_t offset, T value) {
  // Little-endian whatever the host. Widening to uint64 first lets enums and narrower types shift
  // alike, so uint32 0x01020304 at offset 0 becomes 04 03 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) out[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// Accepts every value from 0 up to and including LostPartition.
bool IsRecoveryMode(uint32_t mode) { return mode <= static_cast<uint32_t>(RecoveryMode::LostPartition); }

bool IsDeviceKind(uint32_t kind) {
  // There is no default case, so any number outside the listed kinds reaches the return false
  // below.
  switch (static_cast<DeviceKind>(kind)) {
    case DeviceKind::None:
    case DeviceKind::Volume:
    case DeviceKind::Disk:
    case DeviceKind::Folder:
    case DeviceKind::Image: return true;
  }
  return false;
}

std::string Reason(int code) { return std::generic_category().message(code); }

std::filesystem::path IndexPath(const std::filesystem::path& folder) { return folder / kScanSaveIndexName; }

// Reads the index whole: its entries, all of them, in file order. A folder
// without an index gives none.
std::optional<std::vector<ScanSaveEntry>> ReadAllEntries(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path path = IndexPath(folder);
  std::error_code missing;
  // Only a clean "does not exist" means no saves. An error while checking falls through to
  // ReadWholeFile, which reports its own reason.
  if (!std::filesystem::exists(path, missing) && !missing) return std::vector<ScanSaveEntry>{};
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kMaxIndexBytes, &bytes, error)) return std::nullopt;
  // For example, 8 + 2*2180 = 4368 bytes is two entries, while 4369 is refused. A single bad entry
  // below also refuses the whole index.
  if (bytes.size() < kScanSaveHeaderBytes || (bytes.size() - kScanSaveHeaderBytes) % kScanSaveEntryBytes != 0) {
    if (error)
      *error = path.string() + " is damaged: its " + std::to_string(bytes.size()) +
               " bytes are not an 8-byte header and whole 2180-byte entries";
    return std::nullopt;
  }
  std::vector<ScanSaveEntry> entries;
  const ByteView view(bytes.data(), bytes.size());
  for (size_t at = kScanSaveHeaderBytes; at < bytes.size(); at += kScanSaveEntryBytes) {
    Parsed<ScanSaveEntry> entry = DecodeScanSaveEntry(view.Sub(at, kScanSaveEntryBytes));
    if (!entry) {
      if (error) *error = path.string() + " is damaged: " + entry.damage().Describe();
      return std::nullopt;
    }
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

bool DataFileThere(const ScanSaveEntry& entry) {
  std::error_code error;
  return std::filesystem::is_regular_file(entry.dataPath, error);
}

std::vector<ScanSaveEntry> Present(std::vector<ScanSaveEntry> entries) {
  // An error while checking counts as gone, so that entry is left out too.
  std::erase_if(entries, [](const ScanSaveEntry& entry) { return !DataFileThere(entry); });
  return entries;
}

// Every entry is encoded before the file is touched, so one that fails leaves the old index as it
// was.
bool WriteIndex(const std::filesystem::path& folder, const std::vector<ScanSaveEntry>& entries, std::string* error) {
  std::vector<uint8_t> bytes(kHeader, kHeader + kScanSaveHeaderBytes);
  bytes.reserve(kScanSaveHeaderBytes + entries.size() * kScanSaveEntryBytes);
  for (const ScanSaveEntry& entry : entries) {
    const auto encoded = EncodeScanSaveEntry(entry, error);
    if (!encoded) return false;
    bytes.insert(bytes.end(), encoded->begin(), encoded->end());
  }
  return WriteFileAtomically(IndexPath(folder), bytes, error);
}

// Held while the index is read, changed and written back: another program
// saving at the same moment waits instead of losing this one's change.
class IndexLock {
 public:
  explicit IndexLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kLockName;
    // O_CREAT lets the first saver make the file; it stays in the folder afterwards.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = "cannot open " + path.string() + ": " + Reason(errno);
      return;
    }
    // Blocks until the other holder closes its descriptor, and retries when a signal interrupts
    // the wait. The lock is released by close in the destructor.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = "cannot lock " + path.string() + ": " + Reason(errno);
      break;
    }
  }
  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

  // An empty error_ means the constructor got the lock.
  bool Held(std::string* error) const {
    if (error_.empty()) return true;
    if (error) *error = error_;
    return false;
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// A save's own data file: inside the folder, named as saves are named.
bool IsOwnDataFile(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code error;
  // Both sides are made canonical, so links or ".." in either path cannot make an outside file
  // look like one in the folder. Any error means the file is kept.
  const std::filesystem::path parent = std::filesystem::weakly_canonical(file, error).parent_path();
  if (error || parent != std::filesystem::weakly_canonical(folder, error) || error) return false;
  const std::string name = file.filename().string();
  // "Save_" and ".dat" make 9 characters, so at least one character must lie between them.
  return name.size() > 9 && name.starts_with("Save_") && name.ends_with(".dat");
}

}  // namespace

std::optional<std::array<uint8_t, kScanSaveEntryBytes>> EncodeScanSaveEntry(const ScanSaveEntry& entry,
                                                                             std::string* error) {
  // Zero-filled, so the reserved bytes 4 to 7 and the unused tail of every text field stay zero.
  std::array<uint8_t, kScanSaveEntryBytes> out{};
  Put(out, 0, static_cast<uint32_t>(entry.mode));
  Put(out, 8, entry.rangeStart);
  Put(out, 16, entry.rangeLength);
  Put(out, 24, entry.diskSectorCount);
  Put(out, 1136, static_cast<uint32_t>(entry.deviceKind));
  for (const TextField& field : kTextFields) {
    const std::string& text = entry.*field.text;
    // One unit fewer than the field, to leave room for the zero terminator.
    const std::string cut = TruncateToUtf16Units(text, field.units - 1);
    // A changed byte length is the sign that the text was cut.
    if (field.path && cut.size() != text.size()) {
      if (error) *error = "the path " + text + " is longer than a saved scan's index holds";
      return std::nullopt;
    }
    std::vector<uint8_t> units;
    AppendUtf16Le(units, cut);
    std::copy(units.begin(), units.end(), out.begin() + static_cast<ptrdiff_t>(field.offset));
  }
  return out;
}

Parsed<ScanSaveEntry> DecodeScanSaveEntry(ByteView bytes) {
  StructureCheck check("saved scan index entry", bytes.origin());
  check.Require(bytes.size() == kScanSaveEntryBytes, 0, "entry", "not 2180 bytes");
  ScanSaveEntry entry;
  const uint32_t mode = bytes.U32(0);
  const uint32_t kind = bytes.U32(1136);
  check.Require(IsRecoveryMode(mode), 0, "recovery mode", "no mode the program has")
      .Require(IsDeviceKind(kind), 1136, "device kind", "no kind of device the program scans");
  for (const TextField& field : kTextFields) {
    const ByteView units = bytes.Sub(field.offset, field.units * 2);
    size_t length = 0;
    while (length < field.units && units.U16(length * 2) != 0) ++length;
    // If no zero unit is found, length equals units and the field counts as damaged.
    check.Require(length < field.units, field.offset, "text", "not terminated inside its field");
    entry.*field.text = Utf16LeToUtf8(units.Bytes(0, length * 2));
  }
  check.Require(!entry.dataPath.empty(), 1660, "data file path", "empty");
  // StructureCheck gathers every failed check. The numbers are set only after all the checks have
  // passed.
  if (check.failed()) return std::move(check).damage();
  entry.mode = static_cast<RecoveryMode>(mode);
  entry.deviceKind = static_cast<DeviceKind>(kind);
  entry.rangeStart = bytes.U64(8);
  entry.rangeLength = bytes.U64(16);
  entry.diskSectorCount = bytes.U64(24);
  return entry;
}

std::optional<std::vector<ScanSaveEntry>> ReadScanSaveIndex(const std::filesystem::path& folder, std::string* error) {
  std::optional<std::vector<ScanSaveEntry>> entries = ReadAllEntries(folder, error);
  if (!entries) return std::nullopt;
  return Present(std::move(*entries));
}

bool AppendScanSaveEntry(const std::filesystem::path& folder, const ScanSaveEntry& entry, std::string* error) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    if (error) *error = "cannot make " + folder.string() + ": " + made.message();
    return false;
  }
  // Encoded once before locking, so that a path too long fails without taking the lock or reading
  // the index.
  if (!EncodeScanSaveEntry(entry, error)) return false;
  const IndexLock lock(folder);
  if (!lock.Held(error)) return false;
  // Read again under the lock, so entries another program added meanwhile are kept. Entries whose
  // files are gone are dropped by this read, so the rewrite removes them from the file.
  std::optional<std::vector<ScanSaveEntry>> entries = ReadScanSaveIndex(folder, error);
  if (!entries) return false;
  entries->push_back(entry);
  return WriteIndex(folder, *entries, error);
}

bool DeleteScanSaveEntry(const std::filesystem::path& folder, size_t index, std::string* error, bool* keptFile) {
  const IndexLock lock(folder);
  if (!lock.Held(error)) return false;
  std::optional<std::vector<ScanSaveEntry>> entries = ReadScanSaveIndex(folder, error);
  if (!entries) return false;
  if (index >= entries->size()) {
    // Counted from one in the message.
    if (error) *error = "there is no saved scan " + std::to_string(index + 1);
    return false;
  }
  const std::filesystem::path data = (*entries)[index].dataPath;
  const bool own = IsOwnDataFile(folder, data);
  if (keptFile) *keptFile = !own;
  std::error_code removed;
  // remove returns false without an error when the file is already missing, which is allowed. A
  // real error stops here, before the index changes.
  if (own && !std::filesystem::remove(data, removed) && removed) {
    if (error) *error = "cannot delete " + data.string() + ": " + removed.message();
    return false;
  }
  entries->erase(entries->begin() + static_cast<ptrdiff_t>(index));
  return WriteIndex(folder, *entries, error);
}

}  // namespace vorsa
