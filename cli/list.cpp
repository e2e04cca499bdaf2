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
#include "filesys/parse_file_sys.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "recovery/file_data.h"

namespace vorsa::cli {

const char kListUsage[] =
    "usage: vorsa-cli list SOURCE [--mode MODE] [--partition N] [--json] [--deleted]\n"
    "                      [--find PATTERN] [--debug]\n"
    "\n"
    "Scans SOURCE (an image file or a block device, never written) and prints\n"
    "the files and folders its file systems hold, deleted ones included: one\n"
    "line each with a mark for deleted ('x'), the size, the modification time\n"
    "and the path, and for a recycled item the path it had before.\n"
    "\n"
    "  --mode MODE     deep (1, the default), deleted (2), format (3), usb (4),\n"
    "                  recycle (5) or partition (6)\n"
    "  --partition N   list partition N of the image or disk SOURCE as a volume\n"
    "                  read through SOURCE (vorsa-cli devices SOURCE lists them)\n"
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
    "130 stopped by Ctrl-C, 143 by SIGTERM.\n";

namespace {

struct ListOptions : ScanChoice {
  bool json = false;
  bool deletedOnly = false;
  bool debug = false;
  std::string find;
};

constexpr OptionRule kOptions[] = {
    {"--mode", true}, {"--partition", true}, {"--find", true}, {"--json"}, {"--deleted"}, {"--debug"},
};

std::optional<ListOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseCommandLine(args, kOptions, "list", status);
  if (!parsed) return std::nullopt;
  auto choice = ParseScanChoice(*parsed, "list", status);
  if (!choice) return std::nullopt;
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " (see vorsa-cli list --help)");
    return std::nullopt;
  };
  ListOptions options;
  static_cast<ScanChoice&>(options) = std::move(*choice);
  options.json = parsed->Has("--json");
  options.deletedOnly = parsed->Has("--deleted");
  options.debug = parsed->Has("--debug");
  if (const std::string* find = parsed->Value("--find")) {
    TerminalChannel terminal;
    if (find->empty() || !CheckKeywordText(*find, terminal)) return fail("unusable --find '" + *find + "'");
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
    std::vector<std::string> path;
    while (!stack.empty()) {
      const Frame frame = stack.back();
      stack.pop_back();
      const FileNode* node = GetNode(part, frame.id);
      if (!node || seen[frame.id]) continue;
      seen[frame.id] = 1;
      path.resize(frame.depth);
      if (frame.id != kRootNodeId) {
        path.emplace_back(NameOf(part, *node));
        if (!searching() || (node->flags & FileNode::kSearchMatch) != 0) Node(*node, part, path);
      }
      const std::span<const uint32_t> children = ChildrenOf(part, *node);
      for (auto it = children.rbegin(); it != children.rend(); ++it)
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
          JsonString(label_).c_str(), JsonString(shownPath).c_str(), JsonString(NameOf(part, node)).c_str(),
          JsonString(type).c_str(), static_cast<unsigned long long>(node.size), IsoTime(node.created).c_str(),
          IsoTime(node.modified).c_str(), deleted ? "true" : "false", encrypted ? "true" : "false",
          compressed ? "true" : "false", recycledFrom.empty() ? "null" : JsonString(recycledFrom).c_str(),
          ExtentsJson(node, part).c_str());
      return;
    }
    std::string notes;
    if (!recycledFrom.empty()) notes += "  (recycled from " + TerminalText(recycledFrom) + ")";
    if (encrypted) notes += "  [encrypted: saved as stored]";
    if (compressed) notes += "  [compressed]";
    // Without a table the file is read as one run from its first cluster.
    if (!node.IsFolder() && (part.fsKind == FsKind::FatFragments || part.fsKind == FsKind::ExfatFragments))
      notes += "  [assumed contiguous]";
    const std::string size = node.IsFolder() ? "<dir>" : std::to_string(node.size);
    std::printf("%s %12s  %s  %s%s%s\n", deleted ? "x" : " ", size.c_str(), ShownTime(node.modified).c_str(),
                TerminalText(shownPath).c_str(), node.IsFolder() ? "/" : "", notes.c_str());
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
  auto device = DeviceToScan(options->source, options->partition, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);

  CommandScan scan;
  ScanTask& task = scan.task;
  ResultSet& results = scan.results;
  const ParseDiagnostics& diagnostics = scan.diagnostics;
  TerminalChannel terminal;
  ScanSession session(terminal, CommandScanHooks(scan));
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  const ScanSettings settings = CommandScanSettings(*device, options->mode);
  if (!session.StartScan(task, *device, options->mode, &settings)) return kExitFailed;
  WaitShowingProgress(session, task, interrupted);
  if (task.Is(RunState::StopRequested))
    return Fail(interrupted ? InterruptedStatus() : kExitFailed, "scan stopped before the end");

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
