// Lists every file and folder of a FAT12/16/32 or exFAT volume image, live
// and deleted, one path a line, as `fls -r -p` does: the whole-run side of
// bench/fat_list_vs_fls.sh.
//   fat_list IMAGE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_volume.h"
#include "layout/exfat_boot.h"

namespace {

using namespace vorsa;

// Paths are built once per folder, from the parent's.
void PrintTree(const PartInfo& part, std::FILE* out) {
  std::vector<std::string> paths(part.table.nodeCount);
  for (uint32_t id = kRootNodeId + 1; id < part.table.nodeCount; ++id) {
    const FileNode* node = part.table.Find(id);
    if (node == nullptr) continue;
    const std::string& parent = node->parentId < id ? paths[node->parentId] : std::string();
    const std::string_view name = part.table.Name(*node);
    std::string path = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
    std::fprintf(out, "%c/%c %s%s\n", node->IsFolder() ? 'd' : 'r', node->IsFolder() ? 'd' : 'r',
                 node->InUse() ? "" : "* ", path.c_str());
    if (node->IsFolder()) paths[id] = std::move(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fat_list IMAGE\n");
    return 2;
  }
  const std::filesystem::path image = argv[1];
  PartInfo part;
  part.openPath = image.string();
  part.sectorCount = std::filesystem::file_size(image) / 512;
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(part.bootSector.data()), 512);
  const bool exfat = DecodeExfatBoot(ByteView(part.bootSector.data(), 512)).valid();
  part.fsKind = exfat ? FsKind::Exfat : FsKind::Fat32;
  const bool parsed = exfat ? ParseExfatVolume(part, ParseJob{}) : ParseFatVolume(part, ParseJob{});
  if (!parsed) {
    std::fprintf(stderr, "fat_list: %s is not a FAT or exFAT volume this program can read\n", argv[1]);
    return 1;
  }
  PrintTree(part, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
