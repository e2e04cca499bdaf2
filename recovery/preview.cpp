/*
 * Reads found files' bytes for previews and thumbnails and picks how a preview shows them. A
 * PreviewWorker owns one reader thread (Run), which takes requests from a bounded queue and reads
 * each file through its layout into a tracked buffer. It then either posts a finished preview or
 * hands a thumbnail's bytes to decoder threads (Decode) through read_. Both lists live under
 * lock_, and threads wait on the job's ScanTask, which is woken when requests arrive and when
 * reads are added or taken. On stop, whatever is still queued is reported as dropped.
 */
#include "recovery/preview.h"

#include <algorithm>
#include <cstring>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

// Room read beyond a preview's bytes, and beyond a thumbnail's.
constexpr size_t kPreviewSlack = 0x100000;
constexpr size_t kThumbnailSlack = 1024;
constexpr uint64_t kPlainTextBelow = 0x20000;
constexpr size_t kPlainTextLimit = 1024;
constexpr size_t kDoubleByteMin = 3;
constexpr size_t kDoubleByteMax = 1279;
// A short file fails the double-byte test at its first odd value.
constexpr size_t kDoubleByteStrictBelow = 128;
constexpr size_t kDoubleByteScanLimit = 2048;

// Tags of the tracked buffers a preview reads into.
constexpr uint16_t kPreviewTag = 601;
constexpr uint16_t kThumbnailTag = 602;

constexpr TypeId kPictureTypes[] = {44, 45, 46, 48, 51, 150, 162};
// Documents whose text a preview shows, and archives whose member list it shows.
constexpr TypeId kDocumentTypes[] = {36, 37, 38, 87, 89};
constexpr TypeId kArchiveTypes[] = {61, 62};
constexpr size_t kDocumentMinBytes = 1024;

template <size_t N>
bool OneOf(TypeId type, const TypeId (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Bytes as UTF-8 text; malformed bytes become U+FFFD.
std::string AsUtf8(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (NextUtf8CodePoint(text, i))
      out.append(text.substr(start, i - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

// UTF-16LE text up to its first zero unit.
std::string Utf16UpToZero(std::span<const uint8_t> bytes) {
  size_t end = 0;
  while (end + 1 < bytes.size() && (bytes[end] | bytes[end + 1]) != 0) end += 2;
  return Utf16LeToUtf8(bytes.first(end));
}

}  // namespace

bool IsPictureType(TypeId type) { return OneOf(type, kPictureTypes); }

bool HasWordsThumbnail(TypeId type) { return OneOf(type, kDocumentTypes) || IsTextType(type); }

bool ReadPreviewData(const ResultSet& results, NodeRef ref, std::span<uint8_t> buffer, uint64_t bytes,
                     const std::function<bool()>& stop, const DeviceOpener& openDevice) {
  if (!results.ResolveNode(ref)) return false;
  const NodeData data = LocateNodeData(results, ref);
  if (!data.located) return false;
  std::string error;
  std::optional<DeviceHandle> device = OpenDataDevice(openDevice, data.openPath, &error);
  if (!device) return false;
  FileDataReader reader(std::move(*device));
  // Copies into the caller's buffer in file order and drops whatever would overflow it, so the
  // sink itself never refuses bytes.
  struct Into final : DataSink {
    std::span<uint8_t> out;
    size_t filled = 0;
    bool Take(std::span<const uint8_t> taken) override {
      const size_t n = std::min(taken.size(), out.size() - filled);
      std::memcpy(out.data() + filled, taken.data(), n);
      filled += n;
      return true;
    }
  } into;
  into.out = buffer;
  ReadOptions options;
  // Default options otherwise: readAll is off, so the first failed read ends reading.
  options.limit = std::min<uint64_t>(bytes, buffer.size());
  options.stop = stop;
  const ReadOutcome outcome = reader.Read(*data.located.layout, into, options);
  // Success needs every byte asked for, except that a shorter file only needs its whole size:
  // asking 4096 bytes of a 1000-byte file succeeds at 1000 delivered.
  return outcome.ok() && outcome.delivered == std::min(options.limit, data.located.layout->size);
}

// Takes the bytes as little-endian 16-bit values. A value in the double-byte range or printable
// ASCII advances the scan two bytes; any other value is a miss and advances one byte, so the
// pairing can realign. Inputs under 128 bytes fail at the first miss. Longer ones stop near 2048
// bytes and pass when misses are at most one per 20 bytes scanned: a scan ending at 400 allows 20.
bool PassesDoubleByteTextTest(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n <= 1) return true;
  size_t i = 0;
  size_t bad = 0;
  while (i + 1 < n) {
    const uint32_t u = bytes[i] | uint32_t{bytes[i + 1]} << 8;
    if ((u >= 0xA1A1 && u <= 0xFEFE) || (u >= 0x20 && u <= 0x7E)) {
      ++i;
    } else {
      if (n < kDoubleByteStrictBelow) return false;
      ++bad;
    }
    if (i >= kDoubleByteScanLimit) break;
    ++i;
  }
  return i / 20 >= bad;
}

// Tries the forms in a fixed order: picture types; then document or archive text from a renderer,
// for files of at least 1024 bytes; then known text types; then files below 0x20000 bytes that the
// plain-text test accepts; then short data opening with the UTF-16LE byte-order mark; hex
// otherwise. Only the picture and hex forms keep the bytes, moved into a shared TrackedBytes.
PreviewReady ChoosePreviewForm(NodeRef ref, TrackedBytes data, TypeId typeId, const PreviewRenderers& renderers) {
  PreviewReady result;
  result.ref = ref;
  const std::span<const uint8_t> bytes = data.span();
  auto keep = [&](PreviewForm form) {
    result.form = form;
    result.bytes = std::make_shared<const TrackedBytes>(std::move(data));
    return std::move(result);
  };
  if (IsPictureType(typeId)) return keep(PreviewForm::Picture);
  if ((OneOf(typeId, kDocumentTypes) || OneOf(typeId, kArchiveTypes)) && bytes.size() >= kDocumentMinBytes &&
      renderers.documentText) {
    // A renderer that returns nothing lets the checks below go on, so such a file may still show
    // as text or hex.
    if (auto text = renderers.documentText(bytes, typeId)) {
      result.text = std::move(*text);
      return result;
    }
  }
  if (IsTextType(typeId)) {
    result.text = renderers.textFromBytes ? renderers.textFromBytes(bytes) : AsUtf8(bytes);
    return result;
  }
  if (bytes.size() < kPlainTextBelow && renderers.looksLikePlainText &&
      renderers.looksLikePlainText(bytes, kPlainTextLimit)) {
    result.text = renderers.legacyText ? renderers.legacyText(bytes) : AsUtf8(bytes);
    return result;
  }
  if (bytes.size() >= kDoubleByteMin && bytes.size() <= kDoubleByteMax && bytes[0] == 0xFF && bytes[1] == 0xFE &&
      PassesDoubleByteTextTest(bytes.subspan(2))) {
    result.text = Utf16UpToZero(bytes.subspan(2));
    return result;
  }
  return keep(PreviewForm::Hex);
}

PreviewWorker::PreviewWorker(ResultSet& results, PreviewRenderers renderers, DeviceOpener openDevice,
                             FrontEnd* frontEnd)
    : results_(results),
      renderers_(std::move(renderers)),
      openDevice_(std::move(openDevice)),
      control_(std::make_shared<JobControl>(JobKind::Preview, frontEnd)),
      thread_([this] { Run(); }) {}

PreviewWorker::~PreviewWorker() {
  // Cancel comes before join so that Run's wait ends and its cleanup can run.
  control_->Cancel();
  thread_.join();
}

// The id stays 0 when the worker has ended, and a thumbnail request is then set back to NotAsked.
// Requests pushed out by the queue limit are reported only after the lock is released.
uint64_t PreviewWorker::Request(PreviewRequest request) {
  std::vector<Queued> dropped;
  uint64_t id = 0;
  {
    std::lock_guard hold(lock_);
    if (!ended_) {
      id = nextId_++;
      queue_.push_back({id, request});
      // The oldest requests are for what the user scrolled past long ago.
      while (queue_.size() > kMaxQueuedPreviews) {
        dropped.push_back(queue_.front());
        queue_.pop_front();
      }
    }
  }
  if (id == 0) {
    if (request.kind == PreviewRequest::Kind::Thumbnail) results_.SetThumbState(request.ref, ThumbState::NotAsked);
    return 0;
  }
  control_->word().Wake();
  Drop(dropped);
  return id;
}

size_t PreviewWorker::Waiting() {
  std::lock_guard hold(lock_);
  return queue_.size();
}

void PreviewWorker::Drop(const std::vector<Queued>& dropped) {
  for (const Queued& queued : dropped) {
    const bool thumbnail = queued.request.kind == PreviewRequest::Kind::Thumbnail;
    if (thumbnail) results_.SetThumbState(queued.request.ref, ThumbState::NotAsked);
    control_->Post(PreviewDropped{queued.id, queued.request.ref, thumbnail});
  }
}

std::deque<PreviewWorker::Queued>::iterator PreviewWorker::Servable() {
  // While fewer thumbnails await decoding than the read-ahead allows, the oldest request of either
  // kind is served. At that limit only preview requests are served, so waiting thumbnails do not
  // hold previews back.
  if (read_.size() < kThumbnailsReadAhead) return queue_.begin();
  return std::find_if(queue_.begin(), queue_.end(),
                      [](const Queued& queued) { return queued.request.kind == PreviewRequest::Kind::Preview; });
}

void PreviewWorker::Run() {
  JobScope working(*control_);
  ScanTask& word = control_->word();
  JobFinished finished{JobOutcome::Stopped};
  std::vector<std::thread> decoders;
  try {
    for (size_t i = 0; i < kThumbnailDecoders; ++i) decoders.emplace_back([this] { Decode(); });
    for (;;) {
      Queued next;
      word.WaitUntil([&] {
        std::lock_guard hold(lock_);
        return word.Is(RunState::StopRequested) || Servable() != queue_.end();
      });
      if (word.Is(RunState::StopRequested)) break;
      {
        std::lock_guard hold(lock_);
        const auto at = Servable();
        if (at == queue_.end()) continue;  // let go by a full queue meanwhile
        next = *at;
        queue_.erase(at);
      }
      Serve(next);
    }
  } catch (...) {
    // An exception ends the loop and becomes the job's failure; the cleanup below still runs.
    finished = FailedBy(std::current_exception());
  }
  std::vector<Queued> dropped;
  {
    std::lock_guard hold(lock_);
    // ended_ makes later Request calls refuse, and decodersEnd_ lets the decoders return once
    // read_ is empty; the wake below releases any decoder that is waiting.
    ended_ = true;
    decodersEnd_ = true;
    dropped.assign(queue_.begin(), queue_.end());
    queue_.clear();
  }
  word.Wake();
  for (std::thread& decoder : decoders) decoder.join();
  Drop(dropped);
  // Finish comes after every decoder has been joined, so no thumbnail result is posted after it.
  control_->Finish(std::move(finished));
}

void PreviewWorker::Decode() {
  JobScope working(*control_);
  ScanTask& word = control_->word();
  const auto stopped = [&] { return word.Is(RunState::StopRequested); };
  for (;;) {
    Read next;
    word.WaitUntil([&] {
      std::lock_guard hold(lock_);
      return !read_.empty() || decodersEnd_;
    });
    {
      std::lock_guard hold(lock_);
      if (read_.empty()) {
        // A decoder leaves only when read_ is empty, so reads handed over before the end are still
        // taken off and reported.
        if (decodersEnd_) return;
        continue;
      }
      next = std::move(read_.front());
      read_.pop_front();
    }
    word.Wake();  // the reader may read the next thumbnail
    const PreviewRequest& request = next.queued.request;
    bool built = false;
    if (!stopped() && renderers_.buildThumbnail) {
      try {
        // Only the first next.bytes bytes are the file's; the rest of the buffer is slack.
        built = renderers_.buildThumbnail(request.ref, next.data.span().first(next.bytes), request.typeId);
      } catch (...) {
        built = false;  // a picture the memory could not hold gets no thumbnail
      }
    }
    // The buffer is released before the result is posted.
    next.data = TrackedBytes();
    if (stopped())
      Drop({next.queued});
    else
      Built(next.queued, built);
  }
}

void PreviewWorker::Built(const Queued& queued, bool built) {
  results_.SetThumbState(queued.request.ref, built ? ThumbState::Ready : ThumbState::None);
  control_->Post(ThumbnailDone{queued.id, queued.request.ref, built});
}

void PreviewWorker::Serve(const Queued& queued) {
  const PreviewRequest& request = queued.request;
  const auto stop = [this] { return control_->word().Is(RunState::StopRequested); };
  if (request.kind == PreviewRequest::Kind::Thumbnail) {
    // Thumbnails read at most kPreviewLimitBytes, into a buffer with kThumbnailSlack spare bytes
    // after them.
    const uint64_t bytes = std::min(request.bytes, kPreviewLimitBytes);
    TrackedBytes data(static_cast<size_t>(bytes) + kThumbnailSlack, kThumbnailTag);
    const bool read = ReadPreviewData(results_, request.ref, data.span(), bytes, stop, openDevice_);
    if (stop()) return Drop({queued});
    // A failed read is reported as a thumbnail that could not be built, which gives the ref
    // ThumbState None.
    if (!read) return Built(queued, false);
    {
      std::lock_guard hold(lock_);
      read_.push_back(Read{queued, std::move(data), static_cast<size_t>(bytes)});
    }
    control_->word().Wake();
    return;
  }
  // An empty file gets a text form with an EmptyFile note, without the device being read.
  if (request.bytes == 0) {
    control_->Post(PreviewReady{queued.id, request.ref, PreviewForm::Text, PreviewNote::EmptyFile});
    return;
  }
  uint64_t bytes = request.bytes;
  TypeId type = request.typeId;
  // A file over kPreviewLimitBytes shows only its first kPreviewHeadBytes and is treated as the
  // generic type, as is a file with no type.
  if (bytes > kPreviewLimitBytes) {
    bytes = kPreviewHeadBytes;
    type = kPreviewGenericType;
  }
  if (type == kNoTypeId) type = kPreviewGenericType;
  TrackedBytes data(static_cast<size_t>(bytes) + kPreviewSlack, kPreviewTag);
  if (!ReadPreviewData(results_, request.ref, data.span(), bytes, stop, openDevice_)) {
    // A read cut short by a stop is dropped rather than reported as failed.
    if (stop()) return Drop({queued});
    control_->Post(PreviewReady{queued.id, request.ref, PreviewForm::Text, PreviewNote::ReadFailed});
    return;
  }
  // The slack is cut off, so the chosen form sees exactly the bytes asked for.
  data.ShrinkTo(static_cast<size_t>(bytes));
  PreviewReady ready = ChoosePreviewForm(request.ref, std::move(data), type, renderers_);
  ready.request = queued.id;
  control_->Post(std::move(ready));
}

}  // namespace vorsa
