// vorsa-cli devices: the disks and volumes of this machine as the device
// picker lists them, with the entries a recovery mode lets the user scan.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_text.h"
#include "cli/terminal.h"
#include "device/device_list.h"
#include "device/source_info.h"
#include "device/table_partitions.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"

namespace vorsa::cli {

namespace {

constexpr TextKey kDevicesAbout[] = {TextKey{"CliDevicesAbout"}, TextKey{"CliDevicesAboutSource"}};
constexpr HelpOption kDevicesOptions[] = {
    {"--json", TextKey{"CliDevicesOptJson"}},
    {"--mode MODE", TextKey{"CliDevicesOptMode"}},
    {"--debug", TextKey{"CliDevicesOptDebug"}},
};
constexpr TextKey kDevicesNotes[] = {TextKey{"CliDevicesRoot"}, TextKey{"CliDevicesExit"}};

}  // namespace

// Unlike the arrays it points into, this has external linkage. The synopsis lists the same options
// that ParseOptions accepts.
const CommandHelp kDevicesHelp = {"devices [SOURCE] [--json] [--mode MODE] [--debug]", kDevicesAbout, kDevicesOptions,
                                  kDevicesNotes};

namespace {

// An empty source makes RunDevices list every device. A non-empty one lists that source's
// partition table instead. The mode stays DeepScan unless --mode is given.
struct DevicesOptions {
  bool json = false;
  bool debug = false;
  RecoveryMode mode = RecoveryMode::DeepScan;
  std::string source;
};

std::string Unexpected(const std::string& arg) {
  return FormatText(GetText("CliUnexpectedArgument"), {std::string_view(arg)}) + " " + SeeHelp("devices");
}

// Returns nullopt on any usage error, with *status set from Fail. *status is left alone on
// success. Example: "devices /dev/sda --mode" stops at the missing value; "devices a b" rejects
// "b" as a second source.
std::optional<DevicesOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  DevicesOptions options;
  std::set<std::string> seen;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--" ends the options, and the command takes no other arguments.
    if (!optionsEnded && args[i] == "--") {
      // After "--", every remaining argument is an error, even one that would have been the
      // source.
      optionsEnded = true;
      continue;
    }
    if (optionsEnded) {
      *status = Fail(kExitUsage, Unexpected(args[i]));
      return std::nullopt;
    }
    // Only --json and --mode are tracked, so repeating --debug is accepted. The name is recorded
    // before --mode's value is checked.
    if ((args[i] == "--json" || args[i] == "--mode") && !seen.insert(args[i]).second) {
      *status = Fail(kExitUsage, FormatText(GetText("CliGivenTwice"), {std::string_view(args[i])}) + " " +
                                     SeeHelp("devices"));
      return std::nullopt;
    }
    if (args[i] == "--json") {
      options.json = true;
    } else if (args[i] == "--mode") {
      // --mode as the last argument has no value left to take.
      if (i + 1 >= args.size()) {
        *status = Fail(kExitUsage, GetText("CliModeNeedsValue"));
        return std::nullopt;
      }
      // The ++i consumes the value, so the loop does not later read it as the source.
      const auto mode = ParseRecoveryMode(args[++i]);
      if (!mode) {
        *status = Fail(kExitUsage, FormatText(GetText("CliUnknownModeExpected"), {std::string_view(args[i])}));
        return std::nullopt;
      }
      options.mode = *mode;
    } else if (args[i] == "--debug") {
      options.debug = true;
    } else if (!args[i].empty() && args[i][0] != '-' && options.source.empty()) {
      options.source = args[i];
    } else {
      *status = Fail(kExitUsage, Unexpected(args[i]));
      return std::nullopt;
    }
  }
  return options;
}

// Gives the filter's name as written in the JSON output. The empty string is returned only for a
// value outside the four cases.
const char* FilterName(DeviceListFilter filter) {
  switch (filter) {
    case DeviceListFilter::All: return "all";
    case DeviceListFilter::Volumes: return "volumes";
    case DeviceListFilter::Disks: return "disks";
    case DeviceListFilter::Removable: return "removable";
  }
  return "";
}

bool IsVolume(const DiskInfo& entry) { return entry.deviceKind == DeviceKind::Volume; }

// The node the user names to scan the entry: a volume's own, a disk's.
const std::string& DeviceNode(const DiskInfo& entry) { return IsVolume(entry) ? entry.volumePath : entry.openPath; }

std::string Number(uint64_t value) { return std::to_string(value); }

// Builds the whole JSON document in one string and writes it with a single fputs. Entries appear
// in the order MergeForPicker returned them. The file-system fields are added only for volumes.
void PrintJson(const std::vector<DiskInfo>& entries, const DevicesOptions& options, DeviceListFilter filter,
               const EnumerationReport& report) {
  std::string out = "{\n  \"mode\": " + JsonString(RecoveryModeName(options.mode)) +
                    ",\n  \"modeNumber\": " + Number(static_cast<uint64_t>(options.mode)) +
                    ",\n  \"filter\": " + JsonString(FilterName(filter)) + ",\n  \"devices\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const DiskInfo& e = entries[i];
    // The first object starts on a new line without a comma and each later one after ",", so no
    // trailing comma is written.
    out += i ? ",\n    {" : "\n    {";
    out += "\"kind\": " + JsonString(IsVolume(e) ? "volume" : "disk");
    out += ", \"selectable\": " + std::string(e.selectable ? "true" : "false");
    out += ", \"device\": " + JsonString(DeviceNode(e));
    out += ", \"disk\": " + JsonString(e.openPath);
    out += ", \"driveNumber\": " + Number(e.driveNumber);
    out += ", \"displayName\": " + JsonString(e.displayName);
    out += ", \"modelName\": " + JsonString(e.modelName);
    out += ", \"firstSector\": " + Number(e.firstSector);
    out += ", \"sectorCount\": " + Number(e.sectorCount);
    out += ", \"diskSectorCount\": " + Number(e.diskSectorCount);
    out += ", \"removable\": " + std::string(e.removable ? "true" : "false");
    // An empty refusal means the entry opened; it is written as null rather than as an empty
    // string.
    out += ", \"openError\": " + (e.openRefusal.empty() ? std::string("null") : JsonString(e.openRefusal));
    if (IsVolume(e)) {
      out += ", \"fsName\": " + JsonString(e.fsName);
      out += ", \"fsKind\": " + Number(static_cast<uint64_t>(e.fsKind));
      out += ", \"label\": " + JsonString(e.volumeLabel);
      out += ", \"serial\": " + Number(e.volumeSerial);
      out += ", \"mountPoint\": " + (e.mountPoint.empty() ? std::string("null") : JsonString(e.mountPoint));
      out += ", \"freeSectors\": " + Number(e.freeSectors);
    }
    out += "}";
  }
  // An empty list closes as "[]" on the same line; otherwise the closing bracket gets its own
  // indented line.
  out += entries.empty() ? "],\n" : "\n  ],\n";
  out += "  \"refusedDevices\": [";
  for (size_t i = 0; i < report.refused.size(); ++i)
    out += (i ? ", " : "") + std::string("{\"device\": ") + JsonString(report.refused[i].path) +
           ", \"reason\": " + JsonString(RefusalText(report.refused[i])) + "}";
  out += "]\n}\n";
  std::fputs(out.c_str(), stdout);
}

// Columns as wide as their widest cell, counted in characters (labels and
// names are UTF-8, read from disks: escaped as a listing escapes them).
void PrintRows(std::vector<std::vector<std::string>> rows) {
  // Cells are escaped before they are measured, so the widths match what is actually printed.
  for (auto& row : rows)
    for (std::string& cell : row) cell = TerminalText(cell);
  // Both callers put a header row first, so front() exists; it sets the number of columns.
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each column but the last is padded to its width plus two spaces, so the last cell has no
      // trailing blanks. Example: width 5 and cell "ab" give 5 - 2 + 2 = 5 spaces.
      if (c + 1 < row.size()) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

// '*' what the mode can scan, '!' what this process cannot open.
const char* Mark(const DiskInfo& entry) {
  // A refusal takes precedence, so an entry the mode could scan but this process cannot open shows
  // "!".
  if (!entry.openRefusal.empty()) return "!";
  return entry.selectable ? "*" : "";
}

// Prints a legend line naming the mode and its number, then a blank line and the aligned rows.
// Last come the refused disks, one per line with "!". The header row's texts come from GetText and
// set the columns that PrintRows aligns.
void PrintTable(const std::vector<DiskInfo>& entries, const DevicesOptions& options,
                const EnumerationReport& report) {
  std::vector<std::vector<std::string>> rows = {
      {"", GetText("CliColumnKind"), GetText("CliColumnDevice"), GetText("CliColumnStart"), GetText("CliColumnSize"),
       GetText("CliColumnFs"), GetText("CliColumnRemovable"), GetText("CliColumnMountedAt"), GetText("CliColumnName")}};
  for (const DiskInfo& e : entries) {
    const bool volume = IsVolume(e);
    // Names and mount points come from disks and mount tables: escaped, so
    // each entry stays on its line and nothing reaches the terminal raw.
    rows.push_back({Mark(e), GetText(volume ? "CliVolume" : "CliDisk"), TerminalText(DeviceNode(e)),
                    Number(e.firstSector), SizeText(e.sectorCount * kSectorSize),
                    volume ? (e.fsName.empty() ? "?" : TerminalText(e.fsName)) : "-", GetText(e.removable ? "CliYes" : "CliNo"),
                    e.mountPoint.empty() ? "-" : TerminalText(e.mountPoint), TerminalText(e.displayName)});
  }
  // The legend explains "!" too only when some disk was refused. Both texts receive the mode's
  // name and its numeric value.
  const std::string_view mode = RecoveryModeName(options.mode);
  const int64_t number = static_cast<int64_t>(options.mode);
  PrintLine(GetText(report.refused.empty() ? "CliScannableMarks" : "CliScannableAndRefusedMarks"), {mode, number});
  std::printf("\n");
  PrintRows(rows);
  // The blank separator line is printed only when a refused list follows.
  if (!report.refused.empty()) std::printf("\n");
  for (const RefusedDisk& disk : report.refused) std::printf("! %s\n", TerminalText(RefusalText(disk)).c_str());
}

// Names the table scheme for the JSON "table" field; an MBR table is reported as "dos".
const char* SchemeName(TableScheme scheme) {
  switch (scheme) {
    case TableScheme::None: return "none";
    case TableScheme::WholeVolume: return "volume";
    case TableScheme::Mbr: return "dos";
    case TableScheme::Gpt: return "gpt";
  }
  return "";
}

// What the image or disk is: a volume of a file system, a disk with a table,
// or neither. The 55 AA a boot sector ends in makes no partition table.
std::string TableText(const DeviceTable& table) {
  const PartitionTableWalk& walk = table.walk;
  switch (walk.scheme) {
    case TableScheme::None: return GetText("CliNoTableNoFileSystem");
    case TableScheme::WholeVolume: {
      // A whole-volume image whose first volume is missing, or has no file-system name, is
      // described as unreadable.
      const std::string fs = table.volumes.empty() ? std::string() : table.volumes.front().fsName;
      if (fs.empty()) return GetText("CliVolumeImageUnreadable");
      return FormatText(GetText("CliVolumeImageOf"), {std::string_view(fs)});
    }
    case TableScheme::Mbr: return GetText("CliDosTable");
    // Says whether the GPT was read from its backup copy.
    case TableScheme::Gpt: return GetText(walk.gptFromBackup ? "CliGptFromBackup" : "CliGpt");
  }
  return {};
}

// The MBR type in hex, or the GPT type GUID.
std::string TypeText(const TablePartition& p) {
  // A zero MBR type is taken to mean a GPT partition, shown by its type GUID.
  if (p.mbrType == 0) return GuidText(p.gptType);
  char text[3];
  // Two hex digits plus the terminator fit the three chars; for example, type 0x83 gives "83" and
  // type 7 gives "07".
  std::snprintf(text, sizeof text, "%02x", p.mbrType);
  return text;
}

// A partition can be scanned in the mode when settling the mode keeps it.
bool Scannable(const DiskInfo& entry, RecoveryMode mode) { return SettleRecoveryMode(entry, mode) == mode; }

// Writes the source's JSON: its kind, size, mode, whether it is scannable, the table scheme, one
// object per partition, then the table structures skipped as damaged.
void PrintSourceJson(const DiskInfo& device, const DeviceTable& table, const DevicesOptions& options) {
  const PartitionTableWalk& walk = table.walk;
  std::string out = "{\n  \"source\": " + JsonString(options.source) +
                    ",\n  \"kind\": " + JsonString(device.deviceKind == DeviceKind::Image ? "image" : "disk") +
                    ",\n  \"sectorCount\": " + Number(device.sectorCount) +
                    ",\n  \"mode\": " + JsonString(RecoveryModeName(options.mode)) +
                    ",\n  \"modeNumber\": " + Number(static_cast<uint64_t>(options.mode)) +
                    ",\n  \"selectable\": " + (Scannable(device, options.mode) ? "true" : "false") +
                    ",\n  \"table\": " + JsonString(SchemeName(walk.scheme)) +
                    ",\n  \"gptFromBackup\": " + (walk.gptFromBackup ? "true" : "false") + ",\n  \"partitions\": [";
  for (size_t i = 0; i < walk.partitions.size(); ++i) {
    const TablePartition& p = walk.partitions[i];
    // Partition i is paired with table.volumes[i], so the table needs a volume for each partition,
    // in the same order.
    const DiskInfo& v = table.volumes[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"number\": " + Number(p.number);
    out += ", \"selectable\": " + std::string(Scannable(v, options.mode) ? "true" : "false");
    out += ", \"firstSector\": " + Number(p.firstSector);
    out += ", \"sectorCount\": " + Number(p.sectorCount);
    out += ", \"type\": " + JsonString(TypeText(p));
    out += ", \"gptName\": " + JsonString(p.gptName);
    out += ", \"bootable\": " + std::string(p.bootable ? "true" : "false");
    out += ", \"logical\": " + std::string(p.logical ? "true" : "false");
    out += ", \"fsName\": " + JsonString(v.fsName);
    out += ", \"fsKind\": " + Number(static_cast<uint64_t>(v.fsKind));
    out += ", \"label\": " + JsonString(v.volumeLabel);
    out += ", \"serial\": " + Number(v.volumeSerial);
    out += ", \"displayName\": " + JsonString(v.displayName) + "}";
  }
  // The partitions and skipped lists close like the devices list in PrintJson: "[]" inline when
  // empty.
  out += walk.partitions.empty() ? "],\n" : "\n  ],\n";
  out += "  \"skipped\": [";
  for (size_t i = 0; i < walk.skipped.size(); ++i) {
    const Damage& d = walk.skipped[i];
    out += (i ? ",\n    {" : "\n    {") + std::string("\"structure\": ") + JsonString(d.structure) +
           ", \"deviceOffset\": " + Number(d.deviceOffset) + ", \"field\": " + JsonString(d.field) +
           ", \"fieldOffset\": " + Number(d.fieldOffset) + ", \"reason\": " + JsonString(d.reason) + "}";
  }
  out += walk.skipped.empty() ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(out.c_str(), stdout);
}

// Prints a header naming the source, its kind, size and table, then the mode's legend wrapped to
// 79 columns. A "whole" row for the device itself follows, then one row per partition. Damaged
// structures come last, as a count or, with --debug, one line each.
void PrintSourceTable(const DiskInfo& device, const DeviceTable& table, const DevicesOptions& options) {
  const PartitionTableWalk& walk = table.walk;
  const bool image = device.deviceKind == DeviceKind::Image;
  const std::string kind = GetText(image ? "CliImage" : "CliDisk");
  std::printf("%s: %s\n", TerminalText(options.source).c_str(),
              FormatText(GetText("CliSourceTable"), {std::string_view(kind),
                                                     std::string_view(SizeText(device.sectorCount * kSectorSize)),
                                                     std::string_view(TableText(table))})
                  .c_str());
  for (const std::string& line : WrapText(FormatText(GetText(image ? "CliScannableInImage" : "CliScannableInDisk"),
                                                     {std::string_view(RecoveryModeName(options.mode)),
                                                      static_cast<int64_t>(options.mode)}),
                                          79))
    std::printf("%s\n", line.c_str());
  std::printf("\n");
  std::vector<std::vector<std::string>> rows = {{"", GetText("CliColumnPart"), GetText("CliColumnStart"),
                                                 GetText("CliColumnSectors"), GetText("CliColumnSize"),
                                                 GetText("CliColumnType"), GetText("CliColumnFs"),
                                                 GetText("CliColumnName")}};
  // The whole device gets its own row starting at sector 0, since the mode may be able to scan it
  // as a whole.
  rows.push_back({Scannable(device, options.mode) ? "*" : "", GetText("CliWhole"), "0", Number(device.sectorCount),
                  SizeText(device.sectorCount * kSectorSize), "-", "-", device.displayName});
  for (size_t i = 0; i < walk.partitions.size(); ++i) {
    const TablePartition& p = walk.partitions[i];
    const DiskInfo& v = table.volumes[i];
    // The single partition of a whole-volume table has no partition type, so "-" is shown.
    std::string type = walk.scheme == TableScheme::WholeVolume ? "-" : TypeText(p);
    // The type cell gains the bootable text and the quoted GPT name, e.g. "83 <bootable>" or a
    // GUID followed by 'name'.
    if (p.bootable) type += " " + GetText("CliBootable");
    if (!p.gptName.empty()) type += " '" + p.gptName + "'";
    rows.push_back({Scannable(v, options.mode) ? "*" : "", Number(p.number), Number(p.firstSector),
                    Number(p.sectorCount), SizeText(p.sectorCount * kSectorSize), type,
                    v.fsName.empty() ? "?" : v.fsName, v.displayName});
  }
  PrintRows(rows);
  // Without damaged structures nothing follows the rows.
  if (walk.skipped.empty()) return;
  // Without --debug only a count is printed, choosing the singular text when exactly one structure
  // was skipped.
  if (!options.debug) {
    std::printf("\n");
    PrintLine(GetText(walk.skipped.size() == 1 ? "CliDamagedTableSkipped" : "CliDamagedTablesSkipped"),
              {uint64_t{walk.skipped.size()}});
    return;
  }
  std::printf("\n%s\n", GetText("CliSkippedHead").c_str());
  for (const Damage& damage : walk.skipped) std::printf("  %s\n", damage.Describe().c_str());
}

// Describes the named source, checks that it is not a partition, reads its table and prints it as
// JSON or as a table. Each failure returns kExitFailed with the source prefixed to the message.
int ListSource(const DevicesOptions& options) {
  std::string error;
  auto device = DescribeScanSource(options.source, &error);
  if (!device) return Fail(kExitFailed, options.source + ": " + error);
  // A disk without a table that one file system fills (a loop device of a
  // bare volume) is listed as its own volume, but it is no partition of
  // another: its "table" is that file system, as for an image.
  if (IsWholeDiskVolume(*device)) {
    // The new description replaces the first one and must pass the same null check; the Volume
    // check below then applies to it.
    device = DescribeSource(options.source, &error);
    if (!device) return Fail(kExitFailed, options.source + ": " + error);
  }
  // A partition is refused. Its openPath, the disk it lies on, fills both placeholders of the
  // message.
  if (device->deviceKind == DeviceKind::Volume)
    return Fail(kExitFailed, options.source + ": " +
                                 FormatText(GetText("CliPartitionOfDisk"), {std::string_view(device->openPath),
                                                                            std::string_view(device->openPath)}));
  const auto table = ReadDeviceTable(*device, &error);
  if (!table) return Fail(kExitFailed, options.source + ": " + error);
  if (options.json)
    PrintSourceJson(*device, *table, options);
  else
    PrintSourceTable(*device, *table, options);
  return kExitOk;
}

}  // namespace

// With a source, only that source's table is listed. Otherwise all devices are enumerated on a
// worker thread while this thread watches for an interrupt. The entries the mode's filter lets
// through are then printed.
int RunDevices(const std::vector<std::string>& args) {
  int status = kExitOk;
  const auto options = ParseOptions(args, &status);
  if (!options) return status;
  if (!options->source.empty()) return ListSource(*options);

  const std::atomic<bool>& interrupted = StopOnInterrupt();
  EnumerationReport report;
  ScanTask word;
  std::atomic<bool> done{false};
  // The worker captures word, report and done by reference. They stay valid because the loop ends
  // only after done is set, and join follows before any return.
  std::thread worker([&] {
    GetAllPartInfoThread(word, {SystemPaths{}, nullptr, &report});
    // done is set only after enumeration returns, so report is complete once the loop sees it.
    done = true;
  });
  while (!done) {
    // The stop request is set again on each pass while interrupted. The 20 ms sleep bounds how
    // long it takes to reach the worker.
    if (interrupted) word.Set(RunState::StopRequested);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  // An interrupt is checked first, so a stopped listing reports as interrupted rather than as
  // finding no disk.
  if (interrupted) return Fail(InterruptedStatus(), GetText("CliListingStopped"));
  // A task that ended without reaching Finished fails, with a message built from the enumeration
  // report.
  if (!word.Is(RunState::Finished)) return Fail(kExitFailed, NoDiskMessage(report));

  // The filter chosen from the mode decides which entries MergeForPicker returns, and it is echoed
  // in the JSON output.
  const DeviceListFilter filter = FilterForMode(options->mode, false);
  const std::vector<DiskInfo> entries = MergeForPicker(filter);
  if (options->json)
    PrintJson(entries, *options, filter, report);
  else
    PrintTable(entries, *options, report);
  return kExitOk;
}

}  // namespace vorsa::cli
