// vorsa-cli list: runs a scan session on a source and prints what its file
// systems hold, live and deleted, as a tree or as JSON lines.
#include <cstdio>
#include <string>
#include <vector>

#include "carve/file_types.h"
#include "catalogue/filing.h"
#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/json_text.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "device/real_partitions.h"
#include "device/sector_reader.h"
#include "filesys/ntfs_bitmap.h"
#include "filesys/ntfs_data.h"
#include "filesys/parse_file_sys.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "layout/ntfs_boot.h"

namespace vorsa::cli {

const char kListUsage[] =
    "usage: vorsa-cli list SOURCE [--mode MODE] [--json] [--deleted] [--find PATTERN] [--debug]\n"
    "\n"
    "Scans SOURCE (an image file or a block device, never written) and prints\n"
    "the files and folders its file systems hold, deleted ones included: one\n"
    "line each with a mark for deleted ('x'), the size, the modification time\n"
    "and the path, and for a recycled item the path it had before.\n"
    "\n"
    "  --mode MODE     deep (1, the default), deleted (2), format (3), usb (4),\n"
    "                  recycle (5) or partition (6)\n"
    "  --json          one JSON object a line per file or folder: catalogue,\n"
    "                  path, name, type, size, times (ISO 8601, local), deleted,\n"
    "                  encrypted, compressed, recycledFrom and the extents of\n"
    "                  its data as absolute byte offsets and lengths on SOURCE\n"
    "  --deleted       leave out the catalogues of files that are not deleted\n"
    "  --find PATTERN  only what matches the search keywords: \"*.ext\" or a\n"
    "                  part of the name, several separated by ';'\n"
    "  --debug         after the listing, the structures that were skipped as\n"
    "                  damaged and why (on stderr)\n"
    "\n"
    "Exit status: 0 listed, 1 the scan could not run, 2 bad arguments,\n"
    "130 stopped by Ctrl-C.\n";

namespace {

struct ListOptions {
  std::string source;
  RecoveryMode mode = RecoveryMode::DeepScan;
  bool json = false;
  bool deletedOnly = false;
  bool debug = false;
  std::string find;
};

std::optional<ListOptions> ParseOptions(std::vector<std::string> args, int* status) {
  ListOptions options;
  const struct {
    const char* name;
    bool ListOptions::*flag;
  } flags[] = {{"--json", &ListOptions::json}, {"--deleted", &ListOptions::deletedOnly}, {"--debug", &ListOptions::debug}};
  for (const auto& flag : flags)
    options.*flag.flag = std::erase(args, std::string(flag.name)) != 0;
  auto parsed = ParseSourceAndOptions(args, {"--mode", "--find"}, "list", status);
  if (!parsed) return std::nullopt;
  auto mode = ModeOption(*parsed, status);
  if (!mode) return std::nullopt;
  options.source = parsed->source;
  options.mode = *mode;
  if (auto find = parsed->values.find("--find"); find != parsed->values.end()) {
    TerminalChannel terminal;
    if (!CheckKeywordText(find->second, terminal)) {
      *status = kExitUsage;
      return std::nullopt;
    }
    options.find = find->second;
  }
  return options;
}

// An image whose sector 0 is an NTFS boot sector holds one volume that fills
// it; it is parsed as that image's real partition. (Partition tables of
// images are read by the partition code; this covers whole-volume images.)
std::optional<DiskInfo> WholeImageVolume(const DiskInfo& image) {
  if (image.deviceKind != DeviceKind::Image) return std::nullopt;
  auto device = OpenDevice(image);
  BootSector boot{};
  if (!device || !ReadSectors(*device, boot.data(), 0, 1) || !DecodeNtfsBoot(ByteView(boot.data(), boot.size())))
    return std::nullopt;
  DiskInfo volume = image;
  volume.deviceKind = DeviceKind::Volume;
  volume.fsKind = FsKind::Ntfs;
  volume.fsName = "NTFS";
  volume.bootSector = boot;
  volume.volumeSerial = SerialFromBootSector(boot, FsKind::Ntfs);
  volume.volumePath = image.openPath;
  return volume;
}

// The chunks holding free clusters of an NTFS volume, for modes 2 and 5;
// none for other volumes and when the bitmap cannot be read.
std::optional<std::vector<uint64_t>> FreeSpaceChunks(const DiskInfo& device, const ParseJob& job) {
  if (device.fsKind != FsKind::Ntfs) return std::nullopt;
  Parsed<FreeSpaceMap> map = LoadNtfsClusterBitmap(VolumeToPartInfo(device), job);
  if (!map) {
    if (map.damaged()) job.Skip(map.damage());
    return std::nullopt;
  }
  return map->FreeChunkStarts(kChunkSectors);
}

std::string IsoTime(PackedTime time) {
  if (time == 0) return "null";
  const CivilTime t = DecodePackedTime(time);
  return FormatText("\"%04d-%02d-%02dT%02d:%02d:%02d\"", {int64_t{t.year}, int64_t{t.month}, int64_t{t.day},
                                                          int64_t{t.hour}, int64_t{t.minute}, int64_t{t.second}});
}

std::string ShownTime(PackedTime time) {
  if (time == 0) return std::string(19, ' ');
  const CivilTime t = DecodePackedTime(time);
  return FormatText("%04d-%02d-%02d %02d:%02d:%02d", {int64_t{t.year}, int64_t{t.month}, int64_t{t.day},
                                                      int64_t{t.hour}, int64_t{t.minute}, int64_t{t.second}});
}

std::string Join(const std::vector<std::string>& parts, size_t from, char separator) {
  std::string text;
  for (size_t i = from; i < parts.size(); ++i) text += (i == from ? "" : std::string(1, separator)) + parts[i];
  return text;
}

// A recycled item sits below "<recycle bin>/<user>/<drive>:/...": the part
// from the drive on is where it was before.
std::string RecycledFrom(const std::vector<std::string>& path) {
  if (path.size() < 4 || path[0] != GetText("RecycleBin") || path[2].size() != 2 || path[2][1] != ':') return {};
  return Join(path, 2, '\\');
}

// The device extents of an NTFS node's data, as JSON.
std::string ExtentsJson(const FileNode& node, const PartInfo& part) {
  if (part.fsKind != FsKind::Ntfs || node.IsFolder() || node.size == 0) return "[]";
  Parsed<NtfsDataLayout> layout = LocateNtfsNodeData(node, part);
  if (!layout) return "[]";
  std::string json = "[";
  auto add = [&](const char* kind, uint64_t offset, uint64_t length, bool hasOffset) {
    if (json.size() > 1) json += ",";
    json += FormatText("{\"kind\":\"%s\",", {std::string_view(kind)});
    if (hasOffset) json += FormatText("\"offset\":%u,", {offset});
    json += FormatText("\"length\":%u}", {length});
  };
  if (layout->resident) add("record", layout->recordSector * kSectorSize, layout->recordBytes, true);
  for (const NtfsDataPiece& piece : layout->pieces) {
    if (piece.kind == NtfsDataPiece::Kind::Zeros) {
      add("hole", 0, piece.dataLength, false);
      continue;
    }
    for (uint32_t i = 0; i < piece.rangeCount; ++i) {
      const vorsa::SectorRange& range = layout->ranges[piece.firstRange + i];
      const bool stored = piece.kind == NtfsDataPiece::Kind::Stored;
      add(stored ? "data" : "compressed", range.startSector * kSectorSize,
          stored ? piece.dataLength : range.sectorCount * kSectorSize, true);
    }
  }
  return json + "]";
}

class Printer {
 public:
  Printer(const ListOptions& options) : options_(options) {}

  void Catalogue(const std::string& label, const PartInfo& part) {
    if (!options_.json) std::printf("# %s\n", label.c_str());
    label_ = label;
    // Depth first in child order, each node once, whatever the table holds.
    struct Frame {
      uint32_t id;
      size_t depth;
    };
    std::vector<uint8_t> seen(part.table.nodeCount, 0);
    std::vector<Frame> stack{{kRootNodeId, 0}};
    std::vector<std::string> path;
    while (!stack.empty()) {
      const Frame frame = stack.back();
      stack.pop_back();
      const FileNode* node = GetNode(part, frame.id);
      if (!node || seen[frame.id]) continue;
      seen[frame.id] = 1;
      path.resize(frame.depth);
      if (frame.id != kRootNodeId) {
        path.push_back(node->name);
        if (!searching() || (node->flags & FileNode::kSearchMatch) != 0) Node(*node, part, path);
      }
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        stack.push_back({*it, frame.id == kRootNodeId ? 0 : frame.depth + 1});
    }
  }

 private:
  bool searching() const { return !options_.find.empty(); }

  void Node(const FileNode& node, const PartInfo& part, const std::vector<std::string>& path) {
    const std::string shownPath = Join(path, 0, '/');
    const std::string recycledFrom = RecycledFrom(path);
    const bool deleted = !node.InUse();
    const bool encrypted = (node.flags & FileNode::kEncrypted) != 0;
    const bool compressed = (node.flags & FileNode::kCompressed) != 0;
    if (options_.json) {
      const std::string type = node.IsFolder() ? "folder" : node.typeId == 238 ? "file" : TypeName(node.typeId);
      std::printf(
          "{\"catalogue\":%s,\"path\":%s,\"name\":%s,\"type\":%s,\"size\":%llu,\"created\":%s,\"modified\":%s,"
          "\"deleted\":%s,\"encrypted\":%s,\"compressed\":%s,\"recycledFrom\":%s,\"extents\":%s}\n",
          JsonString(label_).c_str(), JsonString(shownPath).c_str(), JsonString(node.name).c_str(),
          JsonString(type).c_str(), static_cast<unsigned long long>(node.size), IsoTime(node.created).c_str(),
          IsoTime(node.modified).c_str(), deleted ? "true" : "false", encrypted ? "true" : "false",
          compressed ? "true" : "false", recycledFrom.empty() ? "null" : JsonString(recycledFrom).c_str(),
          ExtentsJson(node, part).c_str());
      return;
    }
    std::string notes;
    if (!recycledFrom.empty()) notes += "  (recycled from " + recycledFrom + ")";
    if (encrypted) notes += "  [encrypted: saved as stored]";
    if (compressed) notes += "  [compressed]";
    const std::string size = node.IsFolder() ? "<dir>" : std::to_string(node.size);
    std::printf("%s %12s  %s  %s%s%s\n", deleted ? "x" : " ", size.c_str(), ShownTime(node.modified).c_str(),
                shownPath.c_str(), node.IsFolder() ? "/" : "", notes.c_str());
  }

  const ListOptions& options_;
  std::string label_;
};

void PrintDiagnostics(const ParseDiagnostics& diagnostics) {
  for (const Damage& damage : diagnostics.skipped()) std::fprintf(stderr, "skipped: %s\n", damage.Describe().c_str());
  const size_t unlisted = diagnostics.skippedCount() - diagnostics.skipped().size();
  if (unlisted != 0) std::fprintf(stderr, "skipped: %zu more not listed\n", unlisted);
  std::fprintf(stderr, "structures skipped: %zu\n", diagnostics.skippedCount());
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  auto device = DeviceToScan(options->source, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);

  // Declared before the session, which uses them from its threads.
  ResultSet results(false);
  ParseDiagnostics diagnostics;
  ScanTask task;
  TerminalChannel terminal;
  ScanHooks hooks;
  hooks.addRealPartitions = [&](const DiskInfo& scanned) {
    const ParseJob job{&task, &diagnostics, scanned.recoveryMode};
    std::vector<DiskInfo> volumes = Devices().volumeList;
    if (auto whole = WholeImageVolume(scanned)) volumes.push_back(*whole);
    RealPartitionSetup setup;
    setup.parseFileSystems = GetSoftCfg("ParseFileSys") == "1";
    setup.parse = [&](PartInfo& part) { return ParseFileSys(part, job); };
    AddedPartitionStarts().Clear();
    std::vector<PartInfo> catalogues;
    for (PartInfo& part : AddRealPartitions(task, scanned, volumes, AddedPartitionStarts(), setup))
      AddPartitionByMode(std::move(part), scanned.recoveryMode, scanned, catalogues);
    for (PartInfo& catalogue : catalogues) AddCatalogueToResults(std::move(catalogue), results, &task, true);
  };
  hooks.sources.freeSpaceChunks = [&](const DiskInfo& scanned) {
    return FreeSpaceChunks(scanned, ParseJob{&task, &diagnostics, scanned.recoveryMode});
  };
  ScanSession session(terminal, std::move(hooks));
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  if (!session.StartScan(task, *device, options->mode)) return kExitFailed;
  WaitShowingProgress(session, task, interrupted);
  if (task.Is(RunState::StopRequested))
    return Fail(interrupted ? kExitInterrupted : kExitFailed, "scan stopped before the end");

  if (!options->find.empty()) {
    SearchFilter filter = DefaultSearchFilter(PackedTimeNow());
    filter.keywords = options->find;
    results.SetSearchFilter(filter);
    results.ApplySearch();
  }
  Printer printer(*options);
  size_t listed = 0;
  for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index) {
    // The label first: a holder of a catalogue's reader does not call the set.
    const std::string label = results.CatalogueLabel(index).value_or("");
    CatalogueHandle handle = results.Hold(index);
    if (!handle) continue;
    const CatalogueReader reader = handle.Read();
    const PartInfo& part = reader.part();
    if (part.table.fileCount == 0 || (options->deletedOnly && part.listState == 1)) continue;
    if (!options->find.empty()) {
      const FileNode* root = GetNode(part, kRootNodeId);
      if (!root || (root->flags & FileNode::kSearchMatch) == 0) continue;
    }
    printer.Catalogue(label, part);
    ++listed;
  }
  if (listed == 0) std::fprintf(stderr, "vorsa-cli: no files found\n");
  if (options->debug) PrintDiagnostics(diagnostics);
  return kExitOk;
}

}  // namespace vorsa::cli
