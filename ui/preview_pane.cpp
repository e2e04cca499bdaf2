/*
 * Supplies what the preview pane and the result list's thumbnail cells show. HexDumpText formats
 * bytes as a hex dump, and ThumbnailCache keeps built thumbnails under a lock, least recently used
 * first out. PreviewFeed hands preview and thumbnail requests to a PreviewWorker with callbacks
 * that build text and thumbnails, and tracks each node's thumbnail state in the result set. It
 * drains the worker's events on its own thread and emits ready with a PreviewShown, decoding
 * pictures on a thread pool first. CPreviewDlg shows a node's details after ShowNode, then accepts
 * only the PreviewShown for that same node and lets the user switch between the dump and the
 * content.
 */
#include "ui/preview_pane.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "content/document_text.h"
#include "content/text_decoding.h"
#include "foundation/size_text.h"
#include "ui/result_models.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {

// At most 0x4000 bytes (1024 rows) are dumped, and no bytes give an empty string. Each row is 78
// characters: a six-digit offset, the 16 bytes at column 7 + 3k, or 8 + 3k after the eighth byte
// for a wider gap, the printable characters from column 60, then CRLF. The last row has no CRLF. A
// partial row keeps blanks where bytes are missing. The offset 0x3FF0 prints as "003FF0", and byte
// 15 goes to column 53.
QString HexDumpText(std::span<const uint8_t> bytes) {
  constexpr size_t kLimit = 0x4000;
  const size_t count = std::min(bytes.size(), kLimit);
  if (count == 0) return {};
  std::string text = "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F                     \r\n";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const size_t rows = (count + 15) / 16;
  for (size_t r = 0; r < rows; ++r) {
    std::string row(78, ' ');
    const size_t offset = r * 16;
    for (int k = 0; k < 6; ++k) row[static_cast<size_t>(k)] = kDigits[(offset >> (20 - 4 * k)) & 15];
    for (size_t k = 0; k < 16 && offset + k < count; ++k) {
      const uint8_t byte = bytes[offset + k];
      const size_t at = k < 8 ? 7 + 3 * k : 8 + 3 * k;
      row[at] = kDigits[byte >> 4];
      row[at + 1] = kDigits[byte & 15];
      row[60 + k] = byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
    }
    if (r + 1 < rows) {
      row[76] = '\r';
      row[77] = '\n';
    } else {
      row.resize(76);
    }
    text += row;
  }
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// ---------------------------------------------------------------- thumbnails

void ThumbnailCache::Put(NodeRef ref, QImage image) {
  // If the key is already present, its old entry and list position are dropped, so the new image
  // counts as the most recent. Entries are then evicted from the back of the list until the count
  // fits. With a capacity of 0, even the image just put is evicted.
  std::lock_guard hold(lock_);
  const uint64_t key = Key(ref);
  if (auto found = images_.find(key); found != images_.end()) {
    order_.erase(found->second.second);
    images_.erase(found);
  }
  order_.push_front(key);
  // Each entry keeps its own list iterator, so Get and Put can move or remove it without searching
  // the list.
  images_.emplace(key, std::make_pair(std::move(image), order_.begin()));
  while (images_.size() > capacity_) {
    images_.erase(order_.back());
    order_.pop_back();
  }
}

std::optional<QImage> ThumbnailCache::Get(NodeRef ref) {
  std::lock_guard hold(lock_);
  const auto found = images_.find(Key(ref));
  if (found == images_.end()) return std::nullopt;
  // Splicing moves the node to the front without invalidating the iterator stored in the map.
  order_.splice(order_.begin(), order_, found->second.second);
  return found->second.first;
}

size_t ThumbnailCache::size() {
  std::lock_guard hold(lock_);
  return images_.size();
}

// Collapsing the whitespace puts more words in the cell. Text that is empty after that gives a
// null image, which buildThumbnail reports as failure.
QImage WordsThumbnail(const QString& text) {
  QString words = text.simplified();
  if (words.isEmpty()) return {};
  words.truncate(400);  // more than a cell holds
  // A page of the picture's height, white with a grey edge, its words in
  // small print from the top.
  QImage page(kThumbnailSide * 3 / 4, kThumbnailSide, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  painter.setPen(QColor(180, 182, 186));
  painter.drawRect(page.rect().adjusted(0, 0, -1, -1));
  QFont font;
  font.setPixelSize(9);
  painter.setFont(font);
  painter.setPen(QColor(40, 40, 40));
  const QRect area = page.rect().adjusted(6, 6, -6, -6);
  painter.setClipRect(area);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, words);
  return page;
}

QImage DecodeThumbnail(std::span<const uint8_t> bytes) {
  // fromRawData does not copy, so `bytes` must stay alive until read() returns.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // size() only reads the header. For a larger picture the longer side is scaled to kThumbnailSide
  // and the other side in proportion, never below 1 pixel, so a 4000×10 picture with a side of 160
  // gives 160×1.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kThumbnailSide || size.height() > kThumbnailSide)) {
    // Decoders that can scale while decoding (JPEG) then do much less work.
    const int larger = std::max(size.width(), size.height());
    reader.setScaledSize(QSize(std::max(1, size.width() * kThumbnailSide / larger),
                               std::max(1, size.height() * kThumbnailSide / larger)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // This second scaling covers readers that ignore the scaled size or whose size was unknown
  // beforehand.
  if (image.width() > kThumbnailSide || image.height() > kThumbnailSide)
    image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

namespace {

// Files over 0x2000000 bytes (32 MiB) never get a thumbnail.
constexpr uint64_t kThumbnailMaxBytes = 0x2000000;
// The start of a text file its first words are taken from.
constexpr uint64_t kWordsTextBytes = 0x4000;

// The thumbnail state lives in the node's flags, in the masked bits starting at bit 7.
ThumbState ThumbStateOf(const FileNode& node) {
  return static_cast<ThumbState>((node.flags & FileNode::kThumbStateMask) >> 7);
}

}  // namespace

PreviewFeed::PreviewFeed(ResultSet& results, QObject* parent) : QObject(parent), results_(results) {
  PreviewRenderers renderers;
  // An empty document text counts as no text.
  renderers.documentText = [](std::span<const uint8_t> bytes, TypeId type) -> std::optional<std::string> {
    std::string text = DocumentPreviewText(ByteView(bytes), type);
    if (text.empty()) return std::nullopt;
    return text;
  };
  renderers.textFromBytes = [](std::span<const uint8_t> bytes) { return PreviewTextFromBytes(bytes); };
  renderers.looksLikePlainText = [](std::span<const uint8_t> bytes, size_t limit) {
    return LooksLikePlainText(bytes, limit);
  };
  renderers.legacyText = [](std::span<const uint8_t> bytes) { return DecodeLegacyText(bytes); };
  // The thumbnail builder picks a picture decode, the first words of a text file or a document's
  // words. It caches the image under `ref` and returns false when nothing could be drawn.
  renderers.buildThumbnail = [this](NodeRef ref, std::span<const uint8_t> bytes, TypeId type) {
    QImage image;
    if (IsPictureType(type))
      image = DecodeThumbnail(bytes);
    else if (IsTextType(type))
      image = WordsThumbnail(Q(PreviewTextFromBytes(bytes)));
    else
      image = WordsThumbnail(Q(DocumentPreviewText(ByteView(bytes), type)));
    if (image.isNull()) return false;
    thumbnails_.Put(ref, std::move(image));
    return true;
  };
  worker_ = std::make_unique<PreviewWorker>(results_, std::move(renderers), DeviceOpener{}, this);
}

// The worker and the decoders end first: nothing calls back into a
// half-destroyed feed.
PreviewFeed::~PreviewFeed() {
  worker_.reset();
  decoders_.waitForDone();
}

// Refs that don't resolve and folders are ignored; a file asks for its whole size.
void PreviewFeed::Request(NodeRef ref) {
  const std::optional<ResolvedNode> node = results_.ResolveNode(ref);
  if (!node || node->IsFolder()) return;
  worker_->Request(PreviewRequest{PreviewRequest::Kind::Preview, ref, node->size, node->typeId});
}

std::optional<QImage> PreviewFeed::Thumbnail(NodeRef ref, const FileNode& node) {
  // Cells call this on every paint. NotAsked becomes Requested or None. Ready serves the cached
  // image. Requested and None give nothing until the state changes.
  switch (ThumbStateOf(node)) {
    case ThumbState::Ready:
      if (std::optional<QImage> image = thumbnails_.Get(ref)) return image;
      // Let go by the cache: built again when next drawn.
      results_.SetThumbState(ref, ThumbState::NotAsked);
      return std::nullopt;
    case ThumbState::Requested:
    case ThumbState::None:
      return std::nullopt;
    case ThumbState::NotAsked:
      break;
  }
  // Eligible files are non-empty files of at most 32 MiB, whose type is a picture or has a words
  // thumbnail.
  const bool eligible = node.IsFile() && node.size >= 1 && node.size <= kThumbnailMaxBytes &&
                        (IsPictureType(node.typeId) || HasWordsThumbnail(node.typeId));
  results_.SetThumbState(ref, eligible ? ThumbState::Requested : ThumbState::None);
  // A text file's first words are at its start; a document's text is
  // found through the whole of it.
  const uint64_t bytes = IsTextType(node.typeId) ? std::min(node.size, kWordsTextBytes) : node.size;
  if (eligible) worker_->Request(PreviewRequest{PreviewRequest::Kind::Thumbnail, ref, bytes, node.typeId});
  return std::nullopt;
}

void PreviewFeed::EventsWaiting(QueueId) {
  // However many calls come before Drain runs, only one Drain is queued.
  if (drainQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

// Only the preview the user asked for last is shown; a thumbnail reaches its
// cell through the result set's ThumbnailReady.
void PreviewFeed::Drain() {
  // The flag is cleared before taking the events, so events arriving while this runs queue another
  // Drain.
  drainQueued_ = false;
  for (const Event& event : worker_->job().TakeEvents()) {
    // A thumbnail let go unbuilt (the queue was full while the user flicked
    // through a big folder) is asked again when its cell is next drawn.
    if (const auto* dropped = std::get_if<PreviewDropped>(&event)) {
      if (dropped->thumbnail) {
        results_.SetThumbState(dropped->ref, ThumbState::NotAsked);
        emit thumbnailDropped(dropped->ref);
      }
      continue;
    }
    const auto* result = std::get_if<PreviewReady>(&event);
    if (!result) continue;
    PreviewShown shown;
    shown.ref = result->ref;
    shown.form = result->form;
    // The worker's notes become language texts in place of file text.
    switch (result->note) {
      case PreviewNote::EmptyFile: shown.text = Q(GetText("EmptyFile")); break;
      case PreviewNote::ReadFailed: shown.text = Q(GetText("ReadDataFailed")); break;
      case PreviewNote::None: shown.text = Q(result->text); break;
    }
    if (result->bytes) {
      const std::span<const uint8_t> bytes = result->bytes->span();
      shown.bytes.assign(bytes.begin(), bytes.end());
    }
    // Only pictures that have bytes go to the decoder pool; everything else is emitted at once.
    if (result->form != PreviewForm::Picture || shown.bytes.empty()) {
      emit ready(shown);
      continue;
    }
    // A camera's picture takes a good part of a second to decode: that is
    // done beside the interface thread, which only draws it.
    decoders_.start([this, shown = std::move(shown)]() mutable {
      // If decoding fails, the picture stays null and the pane shows the "click recover" text.
      // Results from the pool can arrive after later ones, which is why the pane checks the ref.
      shown.picture.loadFromData(shown.bytes.data(), static_cast<int>(shown.bytes.size()));
      QMetaObject::invokeMethod(this, [this, shown = std::move(shown)] { emit ready(shown); }, Qt::QueuedConnection);
    });
  }
}

// ---------------------------------------------------------------- the pane

namespace {

// A picture fitted into the pane: at its own size when it fits, else scaled
// down to the pane keeping its proportions; centred on white.
class CPicWnd : public QWidget {
 public:
  // image_ is a reference to the pane's own image, so each paint draws whatever the pane holds
  // now. The pane must outlive this widget.
  explicit CPicWnd(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!image_.isNull()) {
      QSize size = image_.size();
      // Only a picture larger than the widget is scaled down. An 800×600 picture in a 400×400
      // widget is drawn at 400×300, 50 pixels from the top.
      if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
      const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, image_);
    }
    painter.setPen(QColor(202, 204, 207));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  const QImage& image_;
};

}  // namespace

CPreviewDlg::CPreviewDlg(QWidget* parent) : QWidget(parent) {
  info_ = new QLabel(this);
  info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  info_->setWordWrap(true);
  hexTab_ = new QPushButton(Q(GetText("BrowseHex")), this);
  contentTab_ = new QPushButton(Q(GetText("BrowseText")), this);
  // The two tabs are an exclusive checkable pair, with only one of them down at a time.
  for (QPushButton* tab : {hexTab_, contentTab_}) {
    tab->setCheckable(true);
    tab->setAutoExclusive(true);
    tab->setMinimumWidth(100);
  }
  connect(hexTab_, &QPushButton::clicked, this, &CPreviewDlg::ShowHex);
  connect(contentTab_, &QPushButton::clicked, this, &CPreviewDlg::ShowContent);
  content_ = new QStackedWidget(this);
  content_->setMinimumHeight(40);
  picture_ = new CPicWnd(image_, content_);
  edit_ = new QPlainTextEdit(content_);
  edit_->setMinimumHeight(40);
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  edit_->setFont(mono);
  content_->addWidget(edit_);
  content_->addWidget(picture_);
  open_ = new QPushButton(Q(GetText("Open")), this);
  recover_ = new QPushButton(Q(GetText("Recover")), this);
  // Open and Recover only emit while a node is shown.
  connect(open_, &QPushButton::clicked, this, [this] {
    if (ref_) emit openRequested(*ref_);
  });
  connect(recover_, &QPushButton::clicked, this, [this] {
    if (ref_) emit recoverRequested(*ref_);
  });

  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(4);
  tabs->addWidget(hexTab_);
  tabs->addWidget(contentTab_);
  tabs->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(open_);
  buttons->addWidget(recover_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(info_);
  layout->addLayout(tabs);
  layout->addWidget(content_, 1);
  layout->addLayout(buttons);
  // The pane starts empty, with all four buttons disabled.
  Clear();
}

void CPreviewDlg::Clear() {
  ref_.reset();
  image_ = {};
  hex_.clear();
  display_.clear();
  info_->setText({});
  edit_->clear();
  content_->setCurrentWidget(edit_);
  for (QPushButton* button : {hexTab_, contentTab_, open_, recover_}) button->setEnabled(false);
}

// Clearing first drops the previous node's dump and picture. The tabs stay disabled until Show
// brings this node's preview.
void CPreviewDlg::ShowNode(NodeRef ref, const FileNode& node, const std::string& name) {
  Clear();
  ref_ = ref;
  const auto line = [](const std::string& label, const QString& value) { return Q(label) + ": " + value; };
  info_->setText(line(GetText("FileName"), Q(name)) + "    " + line(GetText("FileSize"), Q(SizeText(node.size))) +
                 "\n" + line(GetText("CreateTime"), PackedTimeText(node.created)) + "    " +
                 line(GetText("FixTime"), PackedTimeText(node.modified)));
  edit_->setPlainText(Q(GetText("PreparePreview")));
  open_->setEnabled(true);
  recover_->setEnabled(true);
}

void CPreviewDlg::Show(const PreviewShown& shown) {
  // A preview for any node other than the one shown now is dropped.
  if (!ref_ || !(shown.ref == *ref_)) return;
  form_ = shown.form;
  hex_ = HexDumpText(shown.bytes);
  image_ = shown.picture;
  // The hex tab needs bytes; an empty dump leaves it off.
  hexTab_->setEnabled(!hex_.isEmpty());
  contentTab_->setEnabled(true);
  switch (shown.form) {
    case PreviewForm::Picture:
      contentTab_->setText(Q(GetText("BrowseImg")));
      // A picture that decoded needs no text. One that did not decode shows the "click recover"
      // message instead.
      display_ = image_.isNull() ? Q(GetText("MustClickRecoverButton")) : QString();
      break;
    case PreviewForm::Text:
      contentTab_->setText(Q(GetText("BrowseText")));
      display_ = shown.text;
      break;
    case PreviewForm::Hex:
      contentTab_->setText(Q(GetText("BrowseText")));
      display_ = Q(GetText("MustClickRecoverButton"));
      break;
  }
  // A dump is what there is to see of data that is neither picture nor text.
  if (shown.form == PreviewForm::Hex) {
    ShowHex();
  } else {
    ShowContent();
  }
}

void CPreviewDlg::ShowHex() {
  hexTab_->setChecked(true);
  // Line ends are turned to LF for the editor. The text is rebuilt each time the tab is chosen.
  edit_->setPlainText(QString(hex_).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  content_->setCurrentWidget(edit_);
}

void CPreviewDlg::ShowContent() {
  contentTab_->setChecked(true);
  // Without a decoded picture, the content tab shows display_ as text.
  if (form_ == PreviewForm::Picture && !image_.isNull()) {
    content_->setCurrentWidget(picture_);
    picture_->update();
    return;
  }
  edit_->setPlainText(display_);
  content_->setCurrentWidget(edit_);
}

}  // namespace vorsa::ui
