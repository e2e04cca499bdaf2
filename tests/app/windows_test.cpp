// The windows without a scan: the mode menus and what choosing a mode sets,
// the picker's filter, the skin's nine slices, the message box's size, the
// settings and save dialogs' checks, and the English edition's texts.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTreeWidget>

#include "foundation/config.h"
#include "foundation/texts.h"
#include "tests/support/temp_dir.h"
#include "tests/app/window_test_support.h"
#include "ui/device_picker.h"
#include "ui/main_window.h"
#include "ui/message_dlg.h"
#include "ui/save_options_dialog.h"
#include "ui/scan_settings_dialog.h"
#include "ui/scan_state_view.h"
#include "ui/skin.h"

namespace vorsa::ui {
namespace {

using test::WaitUntil;
using test::WhenModal;

// Each mode of the picture menu opens the picker, which lists the devices
// of this machine and lets choose only what the mode scans.
TEST(ModeMenus, EachModeOpensThePickerWithItsFilter) {
  // One case per mode: which entry kinds it lets choose, and whether only removable devices
  // qualify.
  struct Case {
    RecoveryMode mode;
    bool volumes, disks, removableOnly;
  };
  const Case cases[] = {
      {RecoveryMode::DeepScan, true, true, false},     {RecoveryMode::DeletedFiles, true, false, false},
      {RecoveryMode::Formatted, true, false, false},   {RecoveryMode::UsbCard, true, true, true},
      {RecoveryMode::RecycleBin, true, false, false},  {RecoveryMode::LostPartition, false, true, false},
  };
  // One window serves every case; each case starts on the picture menu and returns there through
  // the picker's back button.
  CUVorsaDlg window;
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeCaption(c.mode).toStdString());
    ASSERT_EQ(window.currentPage(), window.pictureMenu());
    QTest::mouseClick(window.pictureMenu()->tile(c.mode), Qt::LeftButton);
    EXPECT_EQ(window.pictureMenu()->cardTitle(), HelpCardOf(c.mode).title);
    QTest::mouseClick(window.pictureMenu()->startButton(), Qt::LeftButton);
    CDevSelDlg* picker = window.picker();
    ASSERT_EQ(window.currentPage(), picker);
    EXPECT_EQ(picker->mode(), c.mode);
    // Entries are checked only once the picker has finished refreshing; WaitUntil keeps the event
    // loop running meanwhile, so the refresh can complete.
    ASSERT_TRUE(WaitUntil([&] { return !picker->refreshing(); }));
    for (const PanelGroup& group : picker->panel()->groups())
      for (const PanelEntry& entry : group.entries) {
        if (entry.kind != EntryKind::Volume && entry.kind != EntryKind::Disk) continue;
        // A volume entry is matched to its device by volumePath and a disk entry by openPath,
        // against the entry's key; an entry with no matching device fails the test.
        const auto device = std::find_if(picker->deviceList().begin(), picker->deviceList().end(), [&](const DiskInfo& d) {
          return QString::fromStdString(entry.kind == EntryKind::Volume ? d.volumePath : d.openPath) == entry.key;
        });
        ASSERT_NE(device, picker->deviceList().end());
        const bool kindAllowed = entry.kind == EntryKind::Volume ? c.volumes : c.disks;
        // Example: for UsbCard a fixed disk has kindAllowed true but removable false, so it must
        // not be selectable; a device with any openRefusal is unselectable in every mode.
        const bool allowed = kindAllowed && (!c.removableOnly || device->removable) && device->openRefusal.empty();
        EXPECT_EQ(entry.selectable, allowed) << entry.key.toStdString();
      }
    // Images and saved scans are offered in every mode.
    const PanelGroup& other = picker->panel()->groups().back();
    // The last group, of kind 3, holds the entries offered whatever the mode.
    ASSERT_EQ(other.kind, 3);
    for (const PanelEntry& entry : other.entries) EXPECT_TRUE(entry.selectable) << entry.title.toStdString();
    // Going back restores the picture menu that the next case asserts at its start.
    QTest::mouseClick(picker->backButton(), Qt::LeftButton);
  }
}

TEST(ModeMenus, StartWithoutAModeDoesNothing) {
  CUVorsaDlg window;
  window.show();
  // No tile was clicked, so there is no mode and the start button leaves the menu showing.
  QTest::mouseClick(window.pictureMenu()->startButton(), Qt::LeftButton);
  EXPECT_EQ(window.currentPage(), window.pictureMenu());
}

TEST(ModeMenus, ClassicMenuExplainsEachButtonAndStartsItsMode) {
  CMainMenuDlg menu;
  menu.show();
  // The help shown with no button hovered, kept to compare against after the pointer leaves.
  const QStringList idle = menu.helpLines();
  EXPECT_EQ(idle, ClassicHelpLines(ClassicButton::None));
  QAbstractButton* table = menu.button(ClassicButton::RebuildTable);
  // Enter and leave events are sent straight to the button, driving its hover help without a real
  // pointer.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(table, &enter);
  EXPECT_EQ(menu.helpLines(), ClassicHelpLines(ClassicButton::RebuildTable));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(table, &leave);
  EXPECT_EQ(menu.helpLines(), idle);

  std::vector<RecoveryMode> chosen;
  QObject::connect(&menu, &CMainMenuDlg::modeChosen, [&](RecoveryMode mode) { chosen.push_back(mode); });
  QTest::mouseClick(table, Qt::LeftButton);  // explains, does nothing
  QTest::mouseClick(menu.button(ClassicButton::DeletedFiles), Qt::LeftButton);
  QTest::mouseClick(menu.button(ClassicButton::PartitionFiles), Qt::LeftButton);
  QTest::mouseClick(menu.button(ClassicButton::DiskFiles), Qt::LeftButton);
  // The buttons map to modes as DeletedFiles to DeletedFiles, PartitionFiles to Formatted and
  // DiskFiles to LostPartition; RebuildTable emits nothing.
  EXPECT_EQ(chosen, (std::vector{RecoveryMode::DeletedFiles, RecoveryMode::Formatted, RecoveryMode::LostPartition}));
}

TEST(MainWindow, SizeFollowsTheScreen) {
  // The window is 1060 wide and centred: (1366 - 1060) / 2 = 153 and (1920 - 1060) / 2 = 430; its
  // height is 768 where the screen allows, 728 on a 768-high screen, where it starts at the top.
  EXPECT_EQ(CUVorsaDlg::InitialGeometry(QRect(0, 0, 1366, 768)), QRect(153, 0, 1060, 728));
  EXPECT_EQ(CUVorsaDlg::InitialGeometry(QRect(0, 0, 1920, 1080)), QRect(430, 156, 1060, 768));
}

// Corners keep their size, edges stretch along, the centre both ways.
TEST(Skin, NineSliceKeepsCornersAndStretchesTheMiddle) {
  // A 41 x 31 source gives corners of 20 x 15 and a 1 x 1 centre at (20, 15); on 200 x 100 the
  // centre stretches to 200 - 40 = 160 by 100 - 30 = 70, and the last corner lands at (180, 85);
  // on a 10 x 10 target each corner gets half, 5 x 5.
  const NineSlice slice = NineSliceOf(QSize(41, 31), QRect(0, 0, 200, 100));
  EXPECT_EQ(slice.source[0], QRect(0, 0, 20, 15));
  EXPECT_EQ(slice.target[0], QRect(0, 0, 20, 15));
  EXPECT_EQ(slice.source[4], QRect(20, 15, 1, 1));
  EXPECT_EQ(slice.target[4], QRect(20, 15, 160, 70));
  EXPECT_EQ(slice.source[8], QRect(21, 16, 20, 15));
  EXPECT_EQ(slice.target[8], QRect(180, 85, 20, 15));
  // A target smaller than the corners splits between them.
  EXPECT_EQ(NineSliceOf(QSize(41, 31), QRect(0, 0, 10, 10)).target[8], QRect(5, 5, 5, 5));
}

TEST(MessageBox, WidthAndLinesFollowTheText) {
  // Width, dialog width, line count: the dialog is never narrower than 300 or wider than 600, a
  // short text gets 2 lines, and 1200 wide needs 4.
  const std::tuple<int, int, int> cases[] = {{100, 300, 2}, {270, 300, 2}, {400, 430, 2}, {1200, 600, 4}};
  for (const auto& [width, dialog, lines] : cases) {
    EXPECT_EQ(CMessageDlg::DialogWidth(width), dialog) << width;
    EXPECT_EQ(CMessageDlg::LineCount(width, QStringLiteral("x")), lines) << width;
  }
  // Each newline adds a line: two lines of text count 3.
  EXPECT_EQ(CMessageDlg::LineCount(100, QStringLiteral("a\nb")), 3);
  // The text holds a backslash followed by n, which the box turns into a real line break.
  CMessageDlg box(nullptr, QStringLiteral("one\\ntwo"), {}, {});
  EXPECT_EQ(box.text(), QStringLiteral("one\ntwo"));
  // One button, the language's OK, which answers like closing.
  const auto buttons = box.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text().toStdString(), GetText("OK"));
  // Pressing the only button leaves the answer false, the same as closing the box.
  buttons[0]->click();
  EXPECT_FALSE(box.answer());
}

// Chunk i is the 2 x 2 square at ((i mod 400) * 2, (i / 400) * 2): red when
// done, silver otherwise.
TEST(ScanMap, DoneChunksAreRed) {
  // 801 states fill two rows of 400 and one chunk of a third; chunks 1, 400 and 800 are set to 2
  // and are drawn red.
  std::vector<uint8_t> states(801, 0);
  states[1] = states[400] = states[800] = 2;
  const QImage map = CShowScanStateDlg::Paint(states);
  ASSERT_EQ(map.size(), QSize(800, 480));
  const QRgb red = qRgb(255, 0, 0), silver = qRgb(192, 192, 192);
  // Chunk 1 covers x 2..3, y 0..1, hence (2,0) and (3,1); chunk 400 starts row 1 at (0,2); chunk
  // 800 starts row 2 at (0,4); (2,4) would be chunk 801, which has no state.
  const std::tuple<int, int, QRgb> pixels[] = {{0, 0, silver}, {2, 0, red}, {3, 1, red}, {4, 0, silver},
                                               {0, 2, red},    {1, 3, red}, {0, 4, red}, {2, 4, silver}};
  for (const auto& [x, y, colour] : pixels) EXPECT_EQ(map.pixel(x, y), colour) << x << "," << y;
}

TEST(ScanSettings, PriorityRangeIsFittedIntoTheScanRange) {
  struct Case {
    uint64_t start, length, priorityStart, priorityLength, wantStart, wantLength;
  };
  const Case cases[] = {
      {2097152, 1000000, 0, 100, 2097152, 100},             // before the range: moved to its start
      {0, 1000, 5000, 10, 1000, 0},                          // after the end: moved to the end
      {0, 1000, 900, 500, 900, 100},                         // reaching past the end: cut
      {0, 1000, 10, 20, 10, 20},                             // inside: kept
  };
  // Example: a priority start of 900 with length 500 in a range ending at 1000 keeps its start and
  // is cut to 1000 - 900 = 100.
  for (const Case& c : cases) {
    ScanSettings s;
    s.scanStart = c.start;
    s.scanLength = c.length;
    s.priorityStart = c.priorityStart;
    s.priorityLength = c.priorityLength;
    FitPriorityRange(s);
    EXPECT_EQ(s.priorityStart, c.wantStart);
    EXPECT_EQ(s.priorityLength, c.wantLength);
  }
  // The label rounds down, so a small count gives 0.
  EXPECT_EQ(GigabyteLabel(QStringLiteral("123")), QStringLiteral("0(GB)"));
  EXPECT_EQ(GigabyteLabel(QStringLiteral("4194304")), QStringLiteral("2(GB)"));
}

// OK refuses a scan size of fewer than five digits with its text; a search
// keeps only the types that match; a category's own "none" clears its types.
TEST(ScanSettings, DialogChecksTheSizeFiltersTypesAndSelectsByCategory) {
  DiskInfo device;
  device.sectorCount = device.diskSectorCount = 8 * 2097152;
  // The device has 8 * 2097152 sectors, and the dialog starts from the settings PrepareSettings
  // derives for a deep scan.
  const ScanSettings defaults = PrepareSettings(device, RecoveryMode::DeepScan, nullptr);
  CDeepScanSetDlg dialog(nullptr, device, defaults);
  dialog.edit(1)->setText(QStringLiteral("1234"));
  QString told;
  // Registered before the click, because the click opens the box in its own modal loop and returns
  // only once the box is answered; the polling timer runs inside that loop.
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    told = box->text();
    box->Answer(false);
  });
  dialog.okButton()->click();
  EXPECT_EQ(told.toStdString(), GetText("ScanSizeErr"));
  // A result of 0 means OK did not accept the dialog after the refusal.
  EXPECT_EQ(dialog.result(), 0);

  dialog.ShowFileTypes(true);
  QTest::keyClicks(dialog.typeSearch(), QStringLiteral("jpg"));
  int shown = 0;
  // The iterator visits only items the search left visible; items with a parent are file types,
  // and top-level items are categories.
  for (QTreeWidgetItemIterator it(dialog.typeTree(), QTreeWidgetItemIterator::NotHidden); *it; ++it)
    if ((*it)->parent()) {
      ++shown;
      EXPECT_TRUE((*it)->text(0).contains(QStringLiteral("JPG"))) << (*it)->text(0).toStdString();
    }
  EXPECT_GE(shown, 1);
  dialog.typeSearch()->clear();
  // Clearing the video category clears each of its types while the other categories stay checked.
  dialog.SetCategory(kCategoryVideo, false);
  EXPECT_EQ(dialog.categoryItem(kCategoryVideo)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(dialog.categoryItem(kCategoryPhoto)->checkState(0), Qt::Checked);
  for (const FileTypeInfo& type : dialog.types())
    if (IsFileType(type.typeId)) {
      EXPECT_EQ(type.enabled, type.category == kCategoryVideo ? 0 : 1) << type.extension;
    }
  // Ticking one type back leaves its category partly chosen.
  dialog.categoryItem(kCategoryVideo)->child(0)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(dialog.categoryItem(kCategoryVideo)->checkState(0), Qt::PartiallyChecked);

  dialog.edit(1)->setText(QStringLiteral("12345"));
  dialog.option(ScanOption::ClusterAligned)->setChecked(true);
  // Five digits now pass the check, so OK accepts and the settings carry the length and option.
  dialog.okButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.settings().scanLength, 12345u);
  EXPECT_EQ(dialog.settings().clusterAligned, 1);
  // After OK the type choices are written to the process-wide table, so the video type's
  // identifier is no longer wanted.
  EXPECT_FALSE(IsTypeWanted(dialog.categoryItem(kCategoryVideo)->child(1)->data(0, Qt::UserRole + 1).toInt()));
  // The table is the process's: give every type back to the other tests.
  std::vector<FileTypeInfo> all;
  std::vector<FileCategory> categories;
  // The rows are copied from the shared table, set enabled and applied back, undoing what this
  // test changed.
  CopyFileTypeRows(all, false);
  CopyCategoryRows(categories, false);
  for (FileTypeInfo& type : all) type.enabled = 1;
  for (FileCategory& category : categories) category.checked = 1;
  ApplyFileTypeChoices(all, categories);
}

TEST(SaveOptions, FolderProblemsAreNamed) {
  vorsa::test::TempDir dir;
  DiskInfo image;
  image.deviceKind = DeviceKind::Image;
  image.openPath = (dir.path() / "disk.img").string();
  // An empty folder asks for one, a folder that does not exist is refused, and a folder beside an
  // image has no problem.
  const std::pair<QString, const char*> cases[] = {
      {QString(), "SelSaveDir"},
      {QString::fromStdString((dir.path() / "missing").string()), "SaveDirErr"},
      {QString::fromStdString(dir.path().string()), nullptr},  // beside an image: never on the device
  };
  for (const auto& [folder, key] : cases)
    EXPECT_EQ(CSaveParamDlg::FolderProblem(folder, image, 1000).toStdString(), key ? GetText(key) : "")
        << folder.toStdString();
  // 1,000 MB of files need 1,030 MB free.
  EXPECT_EQ(CSaveParamDlg::FolderProblem(QString::fromStdString(dir.path().string()), image, uint64_t{1} << 62)
                .toStdString(),
            GetText("SavePartSmall"));
}

TEST(Picker, FolderMustLieBelowAMountedVolume) {
  DiskInfo root, home;
  root.deviceKind = home.deviceKind = DeviceKind::Volume;
  root.mountPoint = "/";
  root.volumePath = "/dev/vda1";
  home.mountPoint = "/home";
  home.volumePath = "/dev/vda2";
  const std::vector<DiskInfo> list{root, home};
  // A mount point itself does not count as a folder below it, so "/" and "/home" give nothing.
  EXPECT_FALSE(FolderDevice(list, "/"));
  EXPECT_FALSE(FolderDevice({home}, "/home"));
  // "/homework" starts with "/home" but is not below it, so matching needs whole path components.
  EXPECT_FALSE(FolderDevice({home}, "/homework"));
  // Both "/" and "/home" contain this folder; the deeper mount point wins, giving /dev/vda2 as a
  // Folder device with the folder as its source.
  const auto below = FolderDevice(list, "/home/ann/Pictures");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->volumePath, "/dev/vda2");
  EXPECT_EQ(below->deviceKind, DeviceKind::Folder);
  EXPECT_EQ(below->sourcePath, "/home/ann/Pictures");
  // A folder below no other mount point falls to the root volume.
  EXPECT_EQ(FolderDevice(list, "/srv")->volumePath, "/dev/vda1");
}

// Three code point ranges are checked; any single character inside one of them counts.
bool HasCjk(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// The English edition's windows hold no Chinese, and no caption is missing.
TEST(Texts, EnglishEditionShowsNoChinese) {
  // This check confirms the English texts are loaded before the windows are built from them.
  ASSERT_EQ(GetText("Yes"), "Yes");
  CUVorsaDlg window;
  window.show();
  DiskInfo device;
  device.sectorCount = device.diskSectorCount = 2097152;
  CDeepScanSetDlg settings(&window, device, PrepareSettings(device, RecoveryMode::DeepScan, nullptr));
  CSaveParamDlg save(&window, device, 100);
  CAboutDlg about(&window);
  QStringList texts;
  for (const QWidget* root : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&settings),
                              static_cast<QWidget*>(&save), static_cast<QWidget*>(&about)})
    texts << test::VisibleTexts(root);
  for (const ClassicButton which : {ClassicButton::DeletedFiles, ClassicButton::PartitionFiles, ClassicButton::DiskFiles,
                                    ClassicButton::RebuildTable, ClassicButton::Help})
    texts << ClassicHelpLines(which);
  for (RecoveryMode mode : MenuModes()) texts << HelpCardOf(mode).title << HelpCardOf(mode).lines;
  // More than 150 texts shows the windows were really searched, so a pass does not come from an
  // empty list.
  EXPECT_GT(texts.size(), 150);
  for (const QString& text : texts) EXPECT_FALSE(HasCjk(text)) << text.toStdString();
  // Every button of ours has its caption (a missing text is an empty one).
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
    if (!qobject_cast<const QLineEdit*>(button->parent()) && !qobject_cast<const QAbstractItemView*>(button->parent())) {
      EXPECT_FALSE(button->text().isEmpty()) << button->metaObject()->className();
    }
}

}  // namespace
}  // namespace vorsa::ui
