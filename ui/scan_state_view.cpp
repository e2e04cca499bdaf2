/*
 * Draws which chunks of the device a scan has done. While the dialog is open, it refetches the
 * states from the callback every 500 ms and repaints.
 */
#include "ui/scan_state_view.h"

#include <QPainter>

#include "ui/texts.h"

namespace vorsa::ui {

CShowScanStateDlg::CShowScanStateDlg(QWidget* parent, std::function<std::vector<uint8_t>()> states)
    : CSkinDialogEx(parent), source_(std::move(states)) {
  setWindowTitle(Q(GetText("ScanStateView")));
  setFixedSize(820, 500);
  picture_ = Paint(source_());
  // The scan goes on while the view is open.
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, [this] {
    picture_ = Paint(source_());
    update();
  });
  timer_.start();
}

QImage CShowScanStateDlg::Paint(const std::vector<uint8_t>& states) {
  QImage image(800, 480, QImage::Format_RGB32);
  image.fill(QColor(192, 192, 192));
  // At most 400 x 240 chunks fit the 800 x 480 image, and later chunks are not drawn. Only state 2
  // is painted red.
  const size_t shown = std::min<size_t>(states.size(), 400 * 240);
  for (size_t i = 0; i < shown; ++i) {
    if (states[i] != 2) continue;
    const int x = static_cast<int>(i % 400) * 2, y = static_cast<int>(i / 400) * 2;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) image.setPixel(x + dx, y + dy, qRgb(255, 0, 0));
  }
  return image;
}

void CShowScanStateDlg::paintEvent(QPaintEvent* event) {
  CSkinDialogEx::paintEvent(event);
  QPainter painter(this);
  painter.drawImage(10, 10, picture_);
}

}  // namespace vorsa::ui
