/*
 * Reads the skin images out of a zip package held in memory and keeps them in one process-wide
 * cache behind a mutex. SkinImageNames lists the expected entries. LoadSkinImages reads each one
 * from the brand's folder and replaces the cache whole. GetSkinImage finds a name
 * case-insensitively by a linear scan over upper-cased keys.
 */
#include "appkit/skin_images.h"

#include <mutex>
#include <utility>

#include "foundation/text_entry.h"
#include "foundation/zip_memory.h"

namespace vorsa {
namespace {

struct SkinImageCache {
  std::mutex lock;
  // Keys are upper-cased on insert and on lookup alike, so "dlg/maindlg.bmp" finds
  // "Dlg/MainDlg.bmp".
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;  // upper-cased name, bytes
};

SkinImageCache& Cache() {
  static SkinImageCache cache;
  return cache;
}

void AddEach(std::vector<std::string>& names, std::string_view prefix, std::initializer_list<std::string_view> stems,
             std::initializer_list<std::string_view> suffixes) {
  // Every stem is paired with every suffix, stem outermost: "Max" gives "Dlg/MaxNormal.bmp", then
  // "Dlg/MaxDown.bmp", then "Dlg/MaxMove.bmp".
  for (std::string_view stem : stems)
    for (std::string_view suffix : suffixes) names.push_back(std::string(prefix) + std::string(stem) + std::string(suffix));
}

}  // namespace

// The list has 94 names: the banner, 3 dialog images, 9 caption buttons, 12 old and 17 new main
// buttons, the description background, 13 device images, 36 other buttons and 2 backgrounds.
std::vector<std::string> SkinImageNames(std::string_view version) {
  std::vector<std::string> names;
  names.push_back("Banner/" + std::string(version) + ".bmp");
  names.insert(names.end(), {"Dlg/MainDlg.bmp", "Dlg/DlgCorner.bmp", "Dlg/ChildDlg.bmp"});
  AddEach(names, "Dlg/", {"Max", "Close", "Min"}, {"Normal.bmp", "Down.bmp", "Move.bmp"});
  AddEach(names, "OldMianBtn/", {"DelFileRecovery", "PartFileRecovery", "DiskFileRecovery", "SoftHelp"},
          {"Normal.bmp", "Down.bmp", "Up.bmp"});
  names.push_back("NewMainBtn/NewAllRecoveryN.bmp");
  AddEach(names, "NewMainBtn/",
          {"NewDelRecovery", "NewFormatRecovery", "NewUsbRecovery", "NewRecycleRecovery", "NewDiskRecovery",
           "AndroidRecovery", "IphoneRecovery", "NewHelp"},
          {"N.bmp", "D.bmp"});
  names.push_back("Other/DescBg.bmp");
  AddEach(names, "Dev/",
          {"PartIco.png", "DiskIco.png", "LoadScanSaveIco.png", "LoadImgIco.png", "SetScanLocalIco.png",
           "DevNormal.bmp", "DevOver.bmp", "DevSel.bmp", "PartSize.bmp", "PartUse.bmp", "ShowDev.bmp",
           "ShowDevBtnLeft.bmp", "ShowDevBtnRight.bmp"},
          {""});
  AddEach(names, "Other/",
          {"HelpVideoLink", "QQ", "BeginRecovery", "HelpVideoBtn", "LoadImg", "Refresh", "Back", "Scan", "PauseScan",
           "SaveScan", "Help", "Recovery"},
          {"N.bmp", "U.bmp", "D.bmp"});
  names.insert(names.end(), {"Other/FileDlgBg.bmp", "Other/Splash.bmp"});
  return names;
}

void LoadSkinImages(std::span<const uint8_t> package, std::string_view brand, std::string_view version) {
  // Built outside the lock, so lookups wait only for the final move. A package that does not open
  // still empties the cache.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  if (auto zip = MemoryZip::Open(package)) {
    for (const std::string& name : SkinImageNames(version)) {
      if (auto bytes = zip->Read(std::string(brand) + "/" + name, kMaxSkinImage))
        images.emplace_back(UpperAscii(name), std::move(*bytes));
    }
  }
  SkinImageCache& cache = Cache();
  std::lock_guard hold(cache.lock);
  cache.images = std::move(images);
}

void ClearSkinImages() {
  SkinImageCache& cache = Cache();
  std::lock_guard hold(cache.lock);
  cache.images.clear();
}

const std::vector<uint8_t>* GetSkinImage(std::string_view name) {
  SkinImageCache& cache = Cache();
  const std::string upper = UpperAscii(name);
  std::lock_guard hold(cache.lock);
  for (const auto& [key, bytes] : cache.images)
    if (key == upper) return &bytes;
  return nullptr;
}

}  // namespace vorsa
