// Boot-sector, partition-table and GPT decoders, and mount-table lines, on arbitrary
// bytes: none may read outside what it is given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device/boot_sector.h"
#include "device/mount_table.h"
#include "layout/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const std::span<const uint8_t> sector(bytes);
  vorsa::IsNtfsBoot(sector);
  vorsa::IsFat16Boot(sector);
  vorsa::IsFat32Boot(sector);
  vorsa::IsExfatBoot(sector);
  vorsa::IsPartitionTable(sector);
  const vorsa::ByteView view(bytes.data(), bytes.size());
  if (const auto header = vorsa::DecodeGptHeader(view)) vorsa::GptEntriesMatch(*header, view.From(512));
  vorsa::DecodeGptEntry(view);
  vorsa::ParseMountInfoLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return 0;
}
