// Previews and thumbnails: the bytes of a found file read into memory, and
// the worker that serves the explorer's requests for them one at a time, as
// a job of its own beside the scans and saves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "carve/file_types.h"
#include "catalogue/result_set.h"
#include "foundation/allocator.h"
#include "foundation/job_events.h"
#include "foundation/jobs.h"
#include "recovery/file_data.h"

namespace vorsa {

// A file larger than this previews only its first kPreviewHeadBytes.
constexpr uint64_t kPreviewLimitBytes = 0x2000000;
constexpr uint64_t kPreviewHeadBytes = 0x100000;
constexpr size_t kMaxQueuedPreviews = 256;
// Thumbnails are decoded on threads of their own while the next files are
// read; at most kThumbnailsReadAhead files read wait for a decoder.
constexpr size_t kThumbnailDecoders = 2;
constexpr size_t kThumbnailsReadAhead = 2;
// The type a preview of unknown or cut data is judged as.
constexpr TypeId kPreviewGenericType = 146;

// Whether files of the type are previewed as pictures and get thumbnails:
// PNG, GIF, JPEG, BMP, TIFF, WebP and ICO, the pictures the image readers
// decode.
bool IsPictureType(TypeId type);
// Whether files of the type get a thumbnail of their first words: the
// documents whose text the preview shows, and text files.
bool HasWordsThumbnail(TypeId type);

// Reads the first `bytes` of the file `ref` shows into `buffer` (never past
// its end). Fails when the node is absent or hidden by the search, its data
// cannot be located, a read fails, or `stop` says so.
bool ReadPreviewData(const ResultSet& results, NodeRef ref, std::span<uint8_t> buffer, uint64_t bytes,
                     const std::function<bool()>& stop, const DeviceOpener& openDevice = {});

struct PreviewRequest {
  enum class Kind : uint32_t { Thumbnail = 0, Preview = 1 };
  Kind kind = Kind::Preview;
  NodeRef ref;
  uint64_t bytes = 0;  // the node's size; for a thumbnail, how much of its start to read
  TypeId typeId = kNoTypeId;
};

// The parts of a preview that other parts of the program make. Each may be
// left empty; its rule is then passed over.
struct PreviewRenderers {
  // Text taken out of a document (OLE2, OOXML), or nothing.
  std::function<std::optional<std::string>(std::span<const uint8_t>, TypeId)> documentText;
  // The text of a text file, its encoding recognised; empty: read as UTF-8.
  std::function<std::string(std::span<const uint8_t>)> textFromBytes;
  // Whether bytes of no known type read as text, judged on the first `limit`.
  std::function<bool(std::span<const uint8_t>, size_t limit)> looksLikePlainText;
  // Bytes of the legacy 8-bit code page as text; empty: read as UTF-8.
  std::function<std::string(std::span<const uint8_t>)> legacyText;
  // Builds the thumbnail of a picture, or of a document's or a text file's
  // first words; false when it cannot. Called on several threads at once.
  std::function<bool(NodeRef, std::span<const uint8_t>, TypeId)> buildThumbnail;
};

// The form a preview of `data` (the bytes read of a file of type `typeId`)
// takes: a picture, a document's text, a text file, plain text, UTF-16 text
// after an FF FE mark, or else hexadecimal. A picture or a dump keeps the
// bytes.
PreviewReady ChoosePreviewForm(NodeRef ref, TrackedBytes data, TypeId typeId, const PreviewRenderers& renderers);

// The check of UTF-16 text after an FF FE mark, over the `bytes` that follow
// the mark: most 16-bit values must be printable ASCII or double-byte
// characters; a short file may hold none that is not.
bool PassesDoubleByteTextTest(std::span<const uint8_t> bytes);

// The preview worker: one thread from program start to exit that reads, a
// queue of at most 256 requests under one lock, and a wake-up for each new
// request. Thumbnails are decoded beside it on kThumbnailDecoders threads,
// so that reading the next files overlaps decoding; while they are all
// busy and kThumbnailsReadAhead files wait for them, previews are still
// served. Each
// request ends in exactly one event of the worker's job: PreviewReady (a
// preview), ThumbnailDone (a thumbnail; the result set's ThumbnailReady
// follows when one was built) or PreviewDropped. The job ends when it is
// cancelled (its owner's destruction) or when memory ran out.
class PreviewWorker {
 public:
  PreviewWorker(ResultSet& results, PreviewRenderers renderers = {}, DeviceOpener openDevice = {},
                FrontEnd* frontEnd = nullptr);
  // Ends the worker: a read in progress is abandoned, the queued requests
  // are dropped and their thumbnail states set back to "not asked".
  ~PreviewWorker();
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  JobHandle job() const { return JobHandle(control_); }
  // Queues `request`; returns the id its event carries. A full queue lets
  // its oldest request go. A worker whose job has ended takes none: 0.
  uint64_t Request(PreviewRequest request);
  // Requests waiting; for tests.
  size_t Waiting();

 private:
  struct Queued {
    uint64_t id = 0;
    PreviewRequest request;
  };
  // A thumbnail's bytes, read, waiting for a decoder.
  struct Read {
    Queued queued;
    TrackedBytes data;
    size_t bytes = 0;
  };
  void Run();
  // The request the reader serves next: the oldest, or while the decoders
  // have files enough waiting, the oldest preview. Under lock_.
  std::deque<Queued>::iterator Servable();
  void Serve(const Queued& queued);
  void Decode();
  void Built(const Queued& queued, bool built);
  void Drop(const std::vector<Queued>& dropped);

  ResultSet& results_;
  const PreviewRenderers renderers_;
  const DeviceOpener openDevice_;
  const std::shared_ptr<JobControl> control_;
  std::mutex lock_;
  std::deque<Queued> queue_;
  std::deque<Read> read_;
  uint64_t nextId_ = 1;
  bool ended_ = false;          // the thread serves no more requests
  bool decodersEnd_ = false;    // the decoders end once read_ is empty
  std::thread thread_;
};

}  // namespace vorsa
