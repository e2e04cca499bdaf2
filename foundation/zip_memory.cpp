/*
 * Lets minizip read an archive held in memory by handing it a table of stream callbacks in place
 * of file calls. The Source owned by each MemoryZip is the callbacks' opaque pointer. Each stream
 * minizip opens gets a fresh heap Cursor over the same bytes, and that Cursor is freed when
 * minizip closes the stream. Read and ReadPrefix locate an entry by name and pull its data through
 * unzReadCurrentFile, while ForEachEntry walks the central directory; all three move the handle's
 * current entry.
 */
#include "foundation/zip_memory.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>

namespace vorsa {

// The archive's bytes; every stream minizip opens on it gets its own cursor.
struct MemoryZip::Source {
  std::span<const uint8_t> bytes;
};

namespace {

struct Cursor {
  std::span<const uint8_t> bytes;
  uint64_t position = 0;
};

// Only read mode is served; a request to write or create yields no stream, so minizip's open
// fails.
voidpf OpenStream(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new Cursor{static_cast<MemoryZip::Source*>(opaque)->bytes, 0};
}

uLong ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* cursor = static_cast<Cursor*>(stream);
  // `left` is zero once a seek has put the cursor at the end, so the copy never runs past the
  // bytes.
  const uint64_t left = cursor->bytes.size() - std::min<uint64_t>(cursor->position, cursor->bytes.size());
  const uint64_t n = std::min<uint64_t>(size, left);
  if (n > 0) std::memcpy(buffer, cursor->bytes.data() + cursor->position, n);
  cursor->position += n;
  return static_cast<uLong>(n);
}

// Writes are refused by reporting that nothing was written.
uLong WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellStream(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->position; }

long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* cursor = static_cast<Cursor*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = cursor->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = cursor->bytes.size(); break;
    default: return -1;
  }
  // Rejects a target past the end without computing base + offset, which could wrap; a seek to
  // exactly the end is allowed.
  if (offset > cursor->bytes.size() || base > cursor->bytes.size() - offset) return -1;
  cursor->position = base + offset;
  return 0;
}

int CloseStream(voidpf, voidpf stream) {
  delete static_cast<Cursor*>(stream);
  return 0;
}

int StreamError(voidpf, voidpf) { return 0; }

}  // namespace

MemoryZip::MemoryZip(std::unique_ptr<Source> source, void* handle) : source_(std::move(source)), handle_(handle) {}

// unzClose closes the stream, and with it its Cursor, before the destructor releases source_.
MemoryZip::~MemoryZip() { unzClose(handle_); }

// The Source is kept on the heap so the opaque pointer stays valid when the unique_ptr moves into
// the reader.
std::unique_ptr<MemoryZip> MemoryZip::Open(std::span<const uint8_t> bytes) {
  auto source = std::make_unique<Source>(Source{bytes});
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = source.get();
  // The name only reaches OpenStream, which ignores it.
  unzFile handle = unzOpen2_64("memory", &functions);
  if (!handle) return nullptr;
  return std::unique_ptr<MemoryZip>(new MemoryZip(std::move(source), handle));
}

std::optional<std::vector<uint8_t>> MemoryZip::Read(const std::string& name, size_t limit) {
  constexpr int kIgnoreCase = 2;
  if (unzLocateFile(handle_, name.c_str(), kIgnoreCase) != UNZ_OK) return std::nullopt;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(handle_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
  // The declared size is judged before any data is inflated.
  if (info.uncompressed_size > limit) return std::nullopt;
  // Reading stops at the declared size; the data must reach it.
  auto data = ReadPrefix(name, static_cast<size_t>(info.uncompressed_size));
  // A result shorter than the declared size means the entry's data ended early.
  if (!data || data->size() != info.uncompressed_size) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> MemoryZip::ReadPrefix(const std::string& name, size_t limit) {
  constexpr int kIgnoreCase = 2;
  constexpr size_t kStep = 1 << 16;
  if (unzLocateFile(handle_, name.c_str(), kIgnoreCase) != UNZ_OK) return std::nullopt;
  if (unzOpenCurrentFile(handle_) != UNZ_OK) return std::nullopt;
  // The buffer grows with what the data really hold, never by a declared size.
  std::vector<uint8_t> data;
  bool ok = true;
  // Example: a limit of 100000 reads a 65536-byte step, then 34464 bytes; a read of 0 ends the
  // loop early at the entry's real end.
  while (ok && data.size() < limit) {
    const size_t filled = data.size();
    data.resize(filled + std::min(limit - filled, kStep));
    const int n = unzReadCurrentFile(handle_, data.data() + filled, static_cast<unsigned>(data.size() - filled));
    // The buffer shrinks back to what was read, so a failing read (negative n) adds no bytes.
    data.resize(filled + static_cast<size_t>(std::max(n, 0)));
    if (n < 0) ok = false;
    if (n <= 0) break;
  }
  // Closing checks the CRC once every byte of the entry was read.
  if (unzCloseCurrentFile(handle_) != UNZ_OK) ok = false;
  if (!ok) return std::nullopt;
  return data;
}

void MemoryZip::ForEachEntry(const std::function<bool(const EntryInfo&)>& visit) {
  // Bit 11 of an entry's general-purpose flags marks a UTF-8 name.
  constexpr unsigned kUtf8Name = 0x800;
  for (int status = unzGoToFirstFile(handle_); status == UNZ_OK; status = unzGoToNextFile(handle_)) {
    unz_file_info64 info{};
    char name[260] = {};
    // One byte less than the buffer is offered, so the name stays zero-terminated even when it is
    // cut.
    if (unzGetCurrentFileInfo64(handle_, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return;
    const EntryInfo entry{name, (info.flag & kUtf8Name) != 0, info.compressed_size, info.uncompressed_size,
                          static_cast<uint32_t>(info.dosDate)};
    if (!visit(entry)) return;
  }
}

}  // namespace vorsa
