// Looking into a found file before saving it: the preview feed that reads
// files on the preview worker (thumbnails built there into a bounded cache), and the pane that shows a picture, a
// text or a hexadecimal dump with the file's name, times and size.
#pragma once

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "catalogue/result_set.h"
#include "recovery/preview.h"

namespace vorsa::ui {

// The first 16 KiB of `bytes` as rows of sixteen: offset, bytes in hex in two
// groups of eight, and the bytes as characters ('.' for what does not print).
QString HexDumpText(std::span<const uint8_t> bytes);

// The largest side of a thumbnail, in pixels.
constexpr int kThumbnailSide = 118;

// What a preview shows once it has been read.
struct PreviewShown {
  NodeRef ref;
  PreviewForm form = PreviewForm::Text;
  QString text;
  std::vector<uint8_t> bytes;  // the data read, for the dump
  QImage picture;              // decoded on the worker; null when it does not decode
};

// Thumbnails by node, the most recently used kept up to a bound; shared by
// the worker that builds them and the view that draws them.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(size_t capacity) : capacity_(capacity) {}
  void Put(NodeRef ref, QImage image);
  std::optional<QImage> Get(NodeRef ref);
  size_t size();

 private:
  static uint64_t Key(NodeRef ref) { return uint64_t{ref.catalogue} << 32 | ref.nodeId; }
  std::mutex lock_;
  size_t capacity_;
  std::list<uint64_t> order_;  // most recent first
  std::unordered_map<uint64_t, std::pair<QImage, std::list<uint64_t>::iterator>> images_;
};

// A picture's thumbnail: scaled while it is decoded so that its larger side
// is at most kThumbnailSide. Null when the bytes do not decode.
QImage DecodeThumbnail(std::span<const uint8_t> bytes);
// A document's thumbnail: a page with the first words of `text`. Null when
// it has none.
QImage WordsThumbnail(const QString& text);

// The preview worker of one result set and what it hands back.
class PreviewFeed : public QObject, public FrontEnd {
  Q_OBJECT
 public:
  PreviewFeed(ResultSet& results, QObject* parent = nullptr);
  ~PreviewFeed() override;

  // Asks for a preview of `ref`; `ready` follows on the interface thread.
  void Request(NodeRef ref);
  // The thumbnail of a file cell: drawn when built, asked for once when
  // the file may have one.
  std::optional<QImage> Thumbnail(NodeRef ref, const FileNode& node);
  ThumbnailCache& thumbnails() { return thumbnails_; }

  // On the worker: the worker's events wait; they are drained on the
  // interface thread.
  void EventsWaiting(QueueId queue) override;

 signals:
  void ready(const PreviewShown& shown);
  // A thumbnail asked for was let go unbuilt: its cell should be drawn again.
  void thumbnailDropped(NodeRef ref);

 private:
  ResultSet& results_;
  void Drain();

  ThumbnailCache thumbnails_{1024};
  QThreadPool decoders_;  // the previews' pictures
  std::atomic<bool> drainQueued_{false};
  std::unique_ptr<PreviewWorker> worker_;
};

// The preview: a title with the file's name, size and times, the two tabs
// (dump, and picture or text), the content, and Open, Recover and Close.
class CPreviewDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CPreviewDlg(QWidget* parent = nullptr);

  // Shows `node` as waiting for its data.
  void ShowNode(NodeRef ref, const FileNode& node, const std::string& name);
  void Clear();
  // The data of the node shown arrived (another node's is ignored).
  void Show(const PreviewShown& shown);

  std::optional<NodeRef> shown() const { return ref_; }
  PreviewForm form() const { return form_; }
  bool showingPicture() const { return content_->currentWidget() == picture_; }
  QString text() const { return edit_->toPlainText(); }
  QString info() const { return info_->text(); }
  QSize pictureSize() const { return image_.size(); }
  QPushButton* hexTab() const { return hexTab_; }
  QPushButton* contentTab() const { return contentTab_; }
  QPushButton* recoverButton() const { return recover_; }
  QPushButton* openButton() const { return open_; }

 signals:
  void recoverRequested(NodeRef ref);
  void openRequested(NodeRef ref);

 private:
  void ShowHex();
  void ShowContent();

  std::optional<NodeRef> ref_;
  PreviewForm form_ = PreviewForm::Text;
  QString hex_;
  QString display_;
  QImage image_;
  QLabel* info_;
  QPushButton* hexTab_;
  QPushButton* contentTab_;
  QStackedWidget* content_;
  QWidget* picture_;
  QPlainTextEdit* edit_;
  QPushButton* open_;
  QPushButton* recover_;
};

}  // namespace vorsa::ui
