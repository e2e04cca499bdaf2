// Previews and thumbnails: the bytes of a found file read into memory, and
// the worker that serves the explorer's requests for them one at a time.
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
#include "recovery/file_data.h"

namespace vorsa {

// A file larger than this previews only its first kPreviewHeadBytes.
constexpr uint64_t kPreviewLimitBytes = 0x2000000;
constexpr uint64_t kPreviewHeadBytes = 0x100000;
constexpr size_t kMaxQueuedPreviews = 256;
// The type a preview of unknown or cut data is judged as.
constexpr TypeId kPreviewGenericType = 146;

// Reads the first `bytes` of the file `ref` shows into `buffer` (never past
// its end). Fails when the node is absent or hidden by the search, its data
// cannot be located, a read fails, or `stop` says so.
bool ReadPreviewData(const ResultSet& results, NodeRef ref, std::span<uint8_t> buffer, uint64_t bytes,
                     const std::function<bool()>& stop, const DeviceOpener& openDevice = {});

struct PreviewRequest {
  enum class Kind : uint32_t { Thumbnail = 0, Preview = 1 };
  Kind kind = Kind::Preview;
  NodeRef ref;
  uint64_t bytes = 0;  // the node's size
  TypeId typeId = kNoTypeId;
};

enum class PreviewForm { Text, Picture, Hex };

struct PreviewResult {
  NodeRef ref;
  PreviewForm form = PreviewForm::Text;
  std::string text;            // Text: what to show
  std::vector<uint8_t> bytes;  // Picture and Hex: the data read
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
  // Builds the thumbnail of a picture; false when it cannot.
  std::function<bool(NodeRef, std::span<const uint8_t>, TypeId)> buildThumbnail;
};

// The form a preview of `data` (the bytes read of a file of type `typeId`)
// takes: a picture, a document's text, a text file, plain text, UTF-16 text
// after an FF FE mark, or else hexadecimal.
PreviewResult ChoosePreviewForm(NodeRef ref, std::vector<uint8_t> data, TypeId typeId,
                                const PreviewRenderers& renderers);

// The check of UTF-16 text after an FF FE mark, over the `bytes` that follow
// the mark: most 16-bit values must be printable ASCII or double-byte
// characters; a short file may hold none that is not.
bool PassesDoubleByteTextTest(std::span<const uint8_t> bytes);

// Where finished previews go (the preview window); called on the worker.
class PreviewTarget {
 public:
  virtual ~PreviewTarget() = default;
  virtual void PreviewReady(const PreviewResult& result) = 0;
};

// The preview worker: one thread from program start to exit, a queue of at
// most 256 requests under one lock, and a wake-up for each new request.
class PreviewWorker {
 public:
  PreviewWorker(ResultSet& results, PreviewTarget& target, PreviewRenderers renderers = {},
                DeviceOpener openDevice = {});
  // Ends the worker: a read in progress is abandoned, the queued requests
  // are dropped and their thumbnail states set back to "not asked".
  ~PreviewWorker();
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  void Request(PreviewRequest request);
  // Requests waiting; for tests.
  size_t Waiting();

 private:
  void Run();
  void Serve(const PreviewRequest& request);
  void Forget(const std::vector<PreviewRequest>& dropped);

  ResultSet& results_;
  PreviewTarget& target_;
  const PreviewRenderers renderers_;
  const DeviceOpener openDevice_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<PreviewRequest> queue_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace vorsa
