// The scan-bitmap view: which chunks of the device the scan has worked
// through, one 2 x 2 square a chunk.
#pragma once

#include <QTimer>
#include <functional>
#include <vector>

#include "ui/skin_widgets.h"

namespace vorsa::ui {

class CShowScanStateDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  // `states` gives a copy of the chunk states (2 done) whenever asked.
  CShowScanStateDlg(QWidget* parent, std::function<std::vector<uint8_t>()> states);
  // The picture of `states`: 400 chunks a row, red for done, silver else.
  static QImage Paint(const std::vector<uint8_t>& states);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<std::vector<uint8_t>()> source_;
  QImage picture_;
  QTimer timer_;
};

}  // namespace vorsa::ui
