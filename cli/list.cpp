// vorsa-cli list: runs a scan session on a source and prints what its file
// systems hold, live and deleted, as a tree or as JSON lines.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "carve/file_types.h"
#include "catalogue/filing.h"
#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_text.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "device/table_partitions.h"
#include "device/volume_label.h"
#include "filesys/parse_file_sys.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"
#include "recovery/file_data.h"

namespace vorsa::cli {

namespace {

constexpr TextKey kListAbout[] = {TextKey{"CliListAbout"}};
constexpr HelpOption kListOptions[] = {
    {"--mode MODE", TextKey{"CliOptMode"}},
    {"--partition N", TextKey{"CliListOptPartition"}},
    {"--fs-only", TextKey{"CliListOptFsOnly"}},
    {"--json", TextKey{"CliListOptJson"}},
    {"--deleted", TextKey{"CliListOptDeleted"}},
    {"--find PATTERN", TextKey{"CliListOptFind"}},
    {"--debug", TextKey{"CliListOptDebug"}},
    {"--resume FILE", TextKey{"CliOptResume"}},
    {"--no-videos", TextKey{"CliOptNoVideos"}},
    {"--types LIST", TextKey{"CliOptTypes"}},
    {"--no-carve", TextKey{"CliOptNoCarve"}},
};
constexpr TextKey kListNotes[] = {TextKey{"CliListExit"}};

}  // namespace

const CommandHelp kListHelp = {"list SOURCE [--mode MODE] [--partition N] [--fs-only] [--json]\n"
                               "[--deleted] [--find PATTERN] [--debug] [--resume FILE]\n"
                               "[--no-videos] [--types LIST|--no-carve]",
                               kListAbout, kListOptions, kListNotes};

namespace {

struct ListOptions : ScanChoice {
  bool fileSystemsOnly = false;
  bool json = false;
  bool deletedOnly = false;
  bool debug = false;
  std::string find;
  SavedScanOptions saves;
};

constexpr OptionRule kOptions[] = {
    {"--mode", true}, {"--partition", true}, {"--find", true}, {"--fs-only"},
    {"--json"},       {"--deleted"},         {"--debug"},          kResumeOption,
    {"--no-videos"},  {"--types", true},     {"--no-carve"},
};

std::optional<ListOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseCommandLine(args, kOptions, "list", status);
  if (!parsed) return std::nullopt;
  auto choice = ParseScanChoice(*parsed, "list", status);
  if (!choice) return std::nullopt;
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " " + SeeHelp("list"));
    return std::nullopt;
  };
  ListOptions options;
  static_cast<ScanChoice&>(options) = std::move(*choice);
  options.fileSystemsOnly = parsed->Has("--fs-only");
  // Without a scan there is no mode to scan in and nothing is carved.
  if (options.fileSystemsOnly && (parsed->Value("--mode") || parsed->Value("--types") || parsed->Has("--no-carve") ||
                                  parsed->Value("--resume")))
    return fail(GetText("CliFsOnlyAlone"));
  options.json = parsed->Has("--json");
  options.deletedOnly = parsed->Has("--deleted");
  options.debug = parsed->Has("--debug");
  auto saves = ParseSavedScanOptions(*parsed, "list", status);
  if (!saves) return std::nullopt;
  options.saves = std::move(*saves);
  if (const std::string* find = parsed->Value("--find")) {
    TerminalChannel terminal;
    if (find->empty() || !CheckKeywordText(*find, terminal)) return fail(FormatText(GetText("CliUnusableFind"), {std::string_view(*find)}));
    options.find = *find;
  }
  return options;
}

std::string IsoTime(PackedTime time) {
  if (time == 0) return "null";
  const CivilTime t = DecodePackedTime(time);
  return FormatText("\"%04d-%02d-%02dT%02d:%02d:%02d\"", {int64_t{t.year}, int64_t{t.month}, int64_t{t.day},
                                                          int64_t{t.hour}, int64_t{t.minute}, int64_t{t.second}});
}

// "YYYY-MM-DD hh:mm:ss", or as many spaces for an unknown time.
void AppendShownTime(PackedTime time, std::string& out) {
  if (time == 0) {
    out.append(19, ' ');
    return;
  }
  const CivilTime t = DecodePackedTime(time);
  char text[19];
  auto two = [&](size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, t.year / 100);
  two(2, t.year);
  text[4] = '-';
  two(5, t.month);
  text[7] = '-';
  two(8, t.day);
  text[10] = ' ';
  two(11, t.hour);
  text[13] = ':';
  two(14, t.minute);
  text[16] = ':';
  two(17, t.second);
  out.append(text, sizeof text);
}

// A found name as one component of a listed path: a "/" in it shows as
// "%2F", and "." and ".." show as "_." and "_.." (as they are saved), so that
// no name reads as several folders or as a link to one.
void AppendListedComponent(std::string_view name, std::string& out) {
  if (name == "." || name == "..") out += '_';
  for (size_t slash; (slash = name.find('/')) != std::string_view::npos; name.remove_prefix(slash + 1))
    out.append(name.substr(0, slash)).append("%2F");
  out.append(name);
}

// The path of a node as one string of components separated by '/', with
// where each component ends, so that going down one level appends a name
// and going back cuts the string.
struct NodePath {
  std::string path;
  std::vector<size_t> ends;

  size_t depth() const { return ends.size(); }
  std::string_view Component(size_t i) const {
    const size_t start = i == 0 ? 0 : ends[i - 1] + 1;
    return std::string_view(path).substr(start, ends[i] - start);
  }
  // Makes this the path of a node at `depth` named `name`.
  void Enter(size_t depth, std::string_view name) {
    ends.resize(depth);
    path.resize(depth == 0 ? 0 : ends.back());
    if (depth != 0) path += '/';
    AppendListedComponent(name, path);
    ends.push_back(path.size());
  }
};

// A recycled item sits below "<recycle bin>/<user>/<drive>:/...": the part
// from the drive on is where it was before.
std::string RecycledFrom(const NodePath& path, std::string_view recycleBin) {
  if (path.depth() < 4 || path.Component(0) != recycleBin) return {};
  const std::string_view drive = path.Component(2);
  if (drive.size() != 2 || drive[1] != ':') return {};
  std::string from(drive);
  for (size_t i = 3; i < path.depth(); ++i) from.append(1, '\\').append(path.Component(i));
  return from;
}

// The device extents of an NTFS node's data, as JSON.
// Where the node's data lies on SOURCE, as the saving code would read it.
std::string ExtentsJson(const FileNode& node, const PartInfo& part) {
  if (node.IsFolder() || node.size == 0) return "[]";
  const LocatedData located = LocateFileData(part, node.id);
  if (!located) return "[]";
  const FileDataLayout& layout = *located.layout;
  std::string json = "[";
  auto add = [&](const char* kind, uint64_t offset, uint64_t length, bool hasOffset) {
    if (json.size() > 1) json += ",";
    json += FormatText("{\"kind\":\"%s\",", {std::string_view(kind)});
    if (hasOffset) json += FormatText("\"offset\":%u,", {offset});
    json += FormatText("\"length\":%u}", {length});
  };
  if (layout.resident) add("record", layout.resident->recordSector * kSectorSize, layout.resident->recordBytes, true);
  for (const DataPiece& piece : layout.pieces) {
    switch (piece.kind) {
      case DataPiece::Kind::Zeros: add("hole", 0, piece.length, false); break;
      case DataPiece::Kind::Stored: add("data", piece.deviceOffset, piece.length, true); break;
      case DataPiece::Kind::Compressed:
        for (const DeviceBytes& range : piece.stored) add("compressed", range.offset, range.length, true);
        break;
    }
  }
  return json + "]";
}

class Printer {
 public:
  Printer(const ListOptions& options) : options_(options) {}

  void Catalogue(const std::string& label, const PartInfo& part) {
    if (!options_.json) std::printf("# %s\n", TerminalText(label).c_str());
    label_ = label;
    // Depth first in child order, each node once, whatever the table holds.
    struct Frame {
      uint32_t id;
      size_t depth;
    };
    std::vector<uint8_t> seen(part.table.nodeCount, 0);
    std::vector<Frame> stack{{kRootNodeId, 0}};
    NodePath path;
    while (!stack.empty()) {
      const Frame frame = stack.back();
      stack.pop_back();
      const FileNode* node = GetNode(part, frame.id);
      if (!node || seen[frame.id]) continue;
      seen[frame.id] = 1;
      if (frame.id != kRootNodeId) {
        path.Enter(frame.depth, ShownName(*node, NameOf(part, *node)));
        if (!searching() || (node->flags & FileNode::kSearchMatch) != 0) Node(*node, part, path);
      }
      const std::span<const uint32_t> children = ChildrenOf(part, *node);
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back({*it, frame.id == kRootNodeId ? 0 : frame.depth + 1});
    }
  }

 private:
  bool searching() const { return !options_.find.empty(); }

  void Node(const FileNode& node, const PartInfo& part, const NodePath& path) {
    const std::string recycledFrom = RecycledFrom(path, recycleBin_);
    const bool deleted = !node.InUse();
    const bool encrypted = (node.flags & FileNode::kEncrypted) != 0;
    const bool compressed = (node.flags & FileNode::kCompressed) != 0;
    if (options_.json) {
      const std::string type = node.IsFolder() ? "folder" : node.typeId == 238 ? "file" : TypeName(node.typeId);
      std::printf(
          "{\"catalogue\":%s,\"path\":%s,\"name\":%s,\"type\":%s,\"size\":%llu,\"created\":%s,\"modified\":%s,"
          "\"deleted\":%s,\"encrypted\":%s,\"compressed\":%s,\"damaged\":%s,\"recycledFrom\":%s,\"extents\":%s}\n",
          JsonString(label_).c_str(), JsonString(path.path).c_str(), JsonString(ShownName(node, NameOf(part, node))).c_str(),
          JsonString(type).c_str(), static_cast<unsigned long long>(node.size), IsoTime(node.created).c_str(),
          IsoTime(node.modified).c_str(), deleted ? "true" : "false", encrypted ? "true" : "false",
          compressed ? "true" : "false", (node.flags & FileNode::kDamaged) ? "true" : "false",
          recycledFrom.empty() ? "null" : JsonString(recycledFrom).c_str(),
          ExtentsJson(node, part).c_str());
      return;
    }
    // "x         1234  2024-01-02 03:04:05  folder/name[/]  notes", built
    // in one buffer: a large volume prints millions of these.
    line_.assign(deleted ? "x " : "  ");
    char size[24] = "<dir>";
    size_t sizeLength = 5;
    if (!node.IsFolder())
      sizeLength = static_cast<size_t>(std::to_chars(size, size + sizeof size, node.size).ptr - size);
    if (sizeLength < 12) line_.append(12 - sizeLength, ' ');
    line_.append(size, sizeLength).append("  ");
    AppendShownTime(node.modified, line_);
    line_.append("  ").append(TerminalText(path.path));
    if (node.IsFolder()) line_ += '/';
    if (!recycledFrom.empty())
      line_.append("  ").append(FormatText(GetText("CliRecycledFrom"), {std::string_view(TerminalText(recycledFrom))}));
    if (encrypted) line_.append("  ").append(GetText("CliEncryptedNote"));
    if (compressed) line_.append("  ").append(GetText("CliCompressedNote"));
    // Without a table the file is read as one run from its first cluster.
    if (!node.IsFolder() && (part.fsKind == FsKind::FatFragments || part.fsKind == FsKind::ExfatFragments))
      line_.append("  ").append(GetText("CliContiguousNote"));
    if (node.flags & FileNode::kDamaged) line_.append("  ").append(GetText("CliDamagedNote"));
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), stdout);
  }

  const ListOptions& options_;
  const std::string recycleBin_ = GetText("RecycleBin");
  std::string label_;
  std::string line_;
};

// The volume SOURCE is: itself, a partition of an image or disk, or the one
// file system that fills an image or disk. Nothing for a disk or image
// with a table, or with nothing at sector 0.
std::optional<DiskInfo> VolumeOf(const DiskInfo& device) {
  if (device.deviceKind == DeviceKind::Volume) return device;
  if (device.deviceKind != DeviceKind::Image && device.deviceKind != DeviceKind::Disk) return std::nullopt;
  std::optional<DeviceTable> table = ReadDeviceTable(device, nullptr);
  if (!table || table->walk.scheme != TableScheme::WholeVolume || table->volumes.empty()) return std::nullopt;
  return std::move(table->volumes.front());
}

// Why the file system of SOURCE, when SOURCE is a volume, was not read:
// its boot sector claims a kind the program reads, but the volume does not
// hold up, or its parse gave no catalogue. Nothing when SOURCE is no such
// volume or its file system was read (`read`).
std::optional<std::string> UnreadFileSystem(const DiskInfo& device, bool read, const ParseDiagnostics& diagnostics) {
  const std::optional<DiskInfo> volume = VolumeOf(device);
  if (!volume || read) return std::nullopt;
  const std::optional<DeviceHandle> handle = OpenDevice(*volume);
  BootSector boot{};
  if (!handle || !ReadSectors(*handle, boot.data(), volume->firstSector, 1)) return std::nullopt;
  const VolumeIdentity identity = IdentifyVolume(VolumeSectors(*handle, volume->firstSector, volume->sectorCount), boot, "");
  if (identity.refused)
    return FormatText(GetText("CliFileSystemRefused"), {std::string_view(identity.refused->Describe())});
  if (identity.kind == FsKind::Unknown) return std::nullopt;  // not a file system the program reads
  if (diagnostics.skipped().empty())
    return FormatText(GetText("CliFileSystemUnread"), {std::string_view(identity.fsName)});
  return FormatText(GetText("CliFileSystemUnreadWhy"),
                    {std::string_view(identity.fsName), std::string_view(diagnostics.skipped().front().Describe())});
}

void PrintDiagnostics(const ParseDiagnostics& diagnostics) {
  for (const Damage& damage : diagnostics.skipped())
    std::fprintf(stderr, "%s\n", FormatText(GetText("CliSkipped"), {std::string_view(damage.Describe())}).c_str());
  const size_t unlisted = diagnostics.skippedCount() - diagnostics.skipped().size();
  if (unlisted != 0)
    std::fprintf(stderr, "%s\n", FormatText(GetText("CliSkippedUnlisted"), {uint64_t{unlisted}}).c_str());
  std::fprintf(stderr, "%s\n", FormatText(GetText("CliStructuresSkipped"), {uint64_t{diagnostics.skippedCount()}}).c_str());
}

// Parses the file systems of the partitions the source's table or the
// system names into `scan.results`, reading nothing else of the source,
// showing their progress.
JobFinished ListFileSystemsOnly(ScanParts& scan, const DiskInfo& device, CliFrontEnd& frontEnd,
                                const std::atomic<bool>& interrupted) {
  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, RecoveryMode::DeepScan);
  return RunFileSystemParse(scanned, ScanPartsHooks(scan).addRealPartitions, frontEnd, interrupted);
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  auto device = DeviceToScan(options->source, options->partition, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);

  CliFrontEnd frontEnd;
  ScanParts scan;
  ResultSet& results = scan.results;
  const ParseDiagnostics& diagnostics = scan.diagnostics;
  ScanHooks hooks = ScanPartsHooks(scan, options->videos);
  SavedScanRun saves;
  if (!saves.Prepare(options->saves, *device, options->mode, hooks, &status)) return status;
  ApplyCarvedTypes(*options);
  ScanSession session(std::move(hooks), &frontEnd);
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  if (options->fileSystemsOnly) {
    const JobFinished finished = ListFileSystemsOnly(scan, *device, frontEnd, interrupted);
    if (finished.outcome != JobOutcome::Completed)
      return Fail(interrupted ? InterruptedStatus() : kExitFailed, GetText("CliScanStopped"));
  } else {
    const std::optional<JobFinished> finished = RunCommandScan(session, frontEnd, *device, options->mode, interrupted);
    if (!finished) return kExitFailed;
    if (finished->outcome != JobOutcome::Completed)
      return Fail(interrupted ? InterruptedStatus() : kExitFailed, GetText("CliScanStopped"));
  }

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
  const std::optional<std::string> unread = UnreadFileSystem(*device, scan.partitions.parsed != 0, diagnostics);
  if (listed == 0 && !unread) Tell(GetText("CliNoFilesFound"));
  if (options->debug) PrintDiagnostics(diagnostics);
  if (unread) return Fail(kExitFailed, options->source + ": " + *unread);
  return kExitOk;
}

}  // namespace vorsa::cli
