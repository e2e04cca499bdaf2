// The device panel of the picker: groups of entries (volumes, disks, other
// sources) under headers that fold, in a grid of cells that show what each
// entry is, how full it is and whether it can be chosen.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace vorsa::ui {

// The kinds of entries, numbered as the device kinds they choose.
enum class EntryKind { Volume = 1, Disk = 2, SavedScan = 4, Folder = 5, Image = 6 };

struct PanelEntry {
  EntryKind kind = EntryKind::Volume;
  QString key;    // finds the device again: a volume's or disk's path, the chosen folder or image
  QString title;  // line 1
  QString detail; // line 2
  bool selectable = true;
  bool removable = false;
  // Share of the volume in use, 0 to 1; negative when not shown.
  double used = -1;
  QString toolTip;  // why an entry cannot be chosen, or the whole path
};

struct PanelGroup {
  int kind = 1;  // 1 volumes, 2 disks, 3 other
  QString title;
  std::vector<PanelEntry> entries;
  bool folded = false;
};

class CDevWnd : public QWidget {
  Q_OBJECT
 public:
  explicit CDevWnd(QWidget* parent = nullptr);

  // Replaces the groups; a selection whose entry is still there stays.
  void SetGroups(std::vector<PanelGroup> groups);
  const std::vector<PanelGroup>& groups() const { return groups_; }
  // The selected entry, or null.
  const PanelEntry* selected() const;
  void Select(EntryKind kind, const QString& key);
  void ClearSelection();
  // Where an entry is drawn, for tests that click it; empty when absent or folded.
  QRect EntryRect(EntryKind kind, const QString& key) const;
  QRect HeaderRect(int groupKind) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void entryClicked(const PanelEntry& entry);
  void entryDoubleClicked(const PanelEntry& entry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Placed {
    int group = -1;
    int entry = -1;  // -1: the group's header
    QRect rect;
  };
  std::vector<Placed> Layout(int width) const;
  std::optional<Placed> At(QPoint point) const;
  QSize CellSize() const;
  int HeaderHeight() const;
  void DrawHeader(QPainter& painter, const PanelGroup& group, const QRect& rect) const;
  // The scroll area gives the panel the height its width needs.
  void FitHeight();
  void DrawEntry(QPainter& painter, const PanelEntry& entry, const QRect& rect, bool over, bool selected) const;

  std::vector<PanelGroup> groups_;
  int selectedGroup_ = -1, selectedEntry_ = -1;
  int overGroup_ = -1, overEntry_ = -1;
};

}  // namespace vorsa::ui
