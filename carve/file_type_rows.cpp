// The file types the program knows, by category. The type id is the row's
// place in the table; ids 0..35, 115, 146, 149 and 152..160 name no type. An empty
// extension list means the primary extension alone. Descriptions are
// language texts, "Type" followed by the extension.
#include "carve/file_type_rows.h"

namespace vorsa {
namespace {

// Seven categories with ids 6..12, one per FileCategoryId value. The builder stores each at the
// index of its id, so their order here does not matter, and it copies only the key's name into the
// category row. Ids 0..5 get no entry here and stay placeholder rows.
constexpr CategorySpec kCategories[] = {
    {kCategoryDocument, TextKey{"Document"}}, {kCategoryPhoto, TextKey{"Photo"}},
    {kCategoryImage, TextKey{"Image"}},       {kCategoryAudio, TextKey{"Audio"}},
    {kCategoryVideo, TextKey{"Video"}},       {kCategoryZipFile, TextKey{"ZipFile"}},
    {kCategoryOther, TextKey{"Other"}},
};

// The 124 rows fill ids 36..171 apart from the 12 placeholders: Document 26, Photo 14, Image 34,
// Audio 13, Video 18, ZipFile 8, Other 11. Their order affects nothing built from them, because
// rows are placed by id, each category's members are sorted, and the extension lookup is filled in
// id order. Only the primary extension, the third field, is matched against file names, so a list
// alternative such as "wps" or "tgz" does not find its row by name. Every list written here starts
// with its primary.
constexpr FileTypeRowSpec kRows[] = {
    // Document
    {36, kCategoryDocument, "doc", "doc;wps", TextKey{"TypeDoc"}},
    {37, kCategoryDocument, "docx", {}, TextKey{"TypeDocx"}},
    {38, kCategoryDocument, "xlsx", {}, TextKey{"TypeXlsx"}},
    {39, kCategoryDocument, "chm", {}, TextKey{"TypeChm"}},
    {40, kCategoryDocument, "pdf", "pdf;ai", TextKey{"TypePdf"}},
    {41, kCategoryDocument, "hlp", {}, TextKey{"TypeHlp"}},
    {42, kCategoryDocument, "pub", {}, TextKey{"TypePub"}},
    {43, kCategoryDocument, "mht", {}, TextKey{"TypeMht"}},
    {87, kCategoryDocument, "xls", "xls;et", TextKey{"TypeXls"}},
    {89, kCategoryDocument, "pptx", {}, TextKey{"TypePptx"}},
    {90, kCategoryDocument, "ppt", "ppt;pps;dps", TextKey{"TypePpt"}},
    {91, kCategoryDocument, "mpp", {}, TextKey{"TypeMpp"}},
    {93, kCategoryDocument, "p65", {}, TextKey{"TypeP65"}},
    {94, kCategoryDocument, "xps", {}, TextKey{"TypeXps"}},
    {95, kCategoryDocument, "rpt", {}, TextKey{"TypeRpt"}},
    {96, kCategoryDocument, "vsd", {}, TextKey{"TypeVsd"}},
    {97, kCategoryDocument, "one", {}, TextKey{"TypeOne"}},
    {161, kCategoryDocument, "txt", {}, TextKey{"TypeTxt"}},
    {147, kCategoryDocument, "csv", {}, TextKey{"TypeCsv"}},
    {148, kCategoryDocument, "log", {}, TextKey{"TypeLog"}},
    {164, kCategoryDocument, "rtf", {}, TextKey{"TypeRtf"}},
    {165, kCategoryDocument, "h", {}, TextKey{"TypeH"}},
    {166, kCategoryDocument, "c", {}, TextKey{"TypeC"}},
    {167, kCategoryDocument, "cpp", {}, TextKey{"TypeCpp"}},
    {168, kCategoryDocument, "java", {}, TextKey{"TypeJava"}},
    {169, kCategoryDocument, "php", {}, TextKey{"TypePhp"}},
    // Photo
    {46, kCategoryPhoto, "jpg", {}, TextKey{"TypeJpg"}},
    {49, kCategoryPhoto, "cr2", {}, TextKey{"TypeCr2"}},
    {50, kCategoryPhoto, "raw", {}, TextKey{"TypeRaw"}},
    {51, kCategoryPhoto, "tif", {}, TextKey{"TypeTif"}},
    {52, kCategoryPhoto, "dng", {}, TextKey{"TypeDng"}},
    {92, kCategoryPhoto, "nef", {}, TextKey{"TypeNef"}},
    {98, kCategoryPhoto, "pef", {}, TextKey{"TypePef"}},
    {99, kCategoryPhoto, "crw", {}, TextKey{"TypeCrw"}},
    {100, kCategoryPhoto, "x3f", {}, TextKey{"TypeX3f"}},
    {101, kCategoryPhoto, "sr2", {}, TextKey{"TypeSr2"}},
    {102, kCategoryPhoto, "mef", {}, TextKey{"TypeMef"}},
    {103, kCategoryPhoto, "arw", {}, TextKey{"TypeArw"}},
    {104, kCategoryPhoto, "orf", {}, TextKey{"TypeOrf"}},
    {144, kCategoryPhoto, "raf", {}, TextKey{"TypeRaf"}},
    // Image
    {44, kCategoryImage, "png", {}, TextKey{"TypePng"}},
    {45, kCategoryImage, "gif", {}, TextKey{"TypeGif"}},
    {47, kCategoryImage, "psd", {}, TextKey{"TypePsd"}},
    {48, kCategoryImage, "bmp", {}, TextKey{"TypeBmp"}},
    {75, kCategoryImage, "dwg", {}, TextKey{"TypeDwg"}},
    {76, kCategoryImage, "wmf", {}, TextKey{"TypeWmf"}},
    {83, kCategoryImage, "ai", {}, TextKey{"TypeAi"}},
    {85, kCategoryImage, "ani", {}, TextKey{"TypeAni"}},
    {116, kCategoryImage, "abr", {}, TextKey{"TypeAbr"}},
    {117, kCategoryImage, "max", {}, TextKey{"TypeMax"}},
    {118, kCategoryImage, "cdr", {}, TextKey{"TypeCdr"}},
    {119, kCategoryImage, "dxf", {}, TextKey{"TypeDxf"}},
    {120, kCategoryImage, "mb", {}, TextKey{"TypeMb"}},
    {121, kCategoryImage, "psp", {}, TextKey{"TypePsp"}},
    {122, kCategoryImage, "dgn", {}, TextKey{"TypeDgn"}},
    {123, kCategoryImage, "exb", {}, TextKey{"TypeExb"}},
    {124, kCategoryImage, "jnb", {}, TextKey{"TypeJnb"}},
    {125, kCategoryImage, "dcd", {}, TextKey{"TypeDcd"}},
    {126, kCategoryImage, "qcd", {}, TextKey{"TypeQcd"}},
    {127, kCategoryImage, "tcw", {}, TextKey{"TypeTcw"}},
    {128, kCategoryImage, "qxp", {}, TextKey{"TypeQxp"}},
    {129, kCategoryImage, "qpt", {}, TextKey{"TypeQpt"}},
    {130, kCategoryImage, "sdr", "sdr;sdt", TextKey{"TypeSdr"}},
    {131, kCategoryImage, "pzf", {}, TextKey{"TypePzf"}},
    {132, kCategoryImage, "emf", {}, TextKey{"TypeEmf"}},
    {133, kCategoryImage, "oci", {}, TextKey{"TypeOci"}},
    {134, kCategoryImage, "icc", {}, TextKey{"TypeIcc"}},
    {135, kCategoryImage, "pcb", {}, TextKey{"TypePcb"}},
    {136, kCategoryImage, "tpf", {}, TextKey{"TypeTpf"}},
    {137, kCategoryImage, "gjd", {}, TextKey{"TypeGjd"}},
    {138, kCategoryImage, "vfb", {}, TextKey{"TypeVfb"}},
    {139, kCategoryImage, "sldprt", {}, TextKey{"TypeSldprt"}},
    {162, kCategoryImage, "ico", {}, TextKey{"TypeIco"}},
    {150, kCategoryImage, "webp", {}, TextKey{"TypeWebp"}},
    // Audio
    {53, kCategoryAudio, "wav", {}, TextKey{"TypeWav"}},
    {54, kCategoryAudio, "mp3", {}, TextKey{"TypeMp3"}},
    {55, kCategoryAudio, "ogg", {}, TextKey{"TypeOgg"}},
    {56, kCategoryAudio, "ape", {}, TextKey{"TypeApe"}},
    {57, kCategoryAudio, "mid", {}, TextKey{"TypeMid"}},
    {58, kCategoryAudio, "ra", {}, TextKey{"TypeRa"}},
    {59, kCategoryAudio, "wma", {}, TextKey{"TypeWma"}},
    {65, kCategoryAudio, "ram", {}, TextKey{"TypeRam"}},
    {69, kCategoryAudio, "m4a", "m4a;m4r", TextKey{"TypeM4a"}},
    {70, kCategoryAudio, "amr", {}, TextKey{"TypeAmr"}},
    {105, kCategoryAudio, "au", {}, TextKey{"TypeAu"}},
    {106, kCategoryAudio, "aif", "aif;afc;aiff", TextKey{"TypeAif"}},
    {107, kCategoryAudio, "mmf", {}, TextKey{"TypeMmf"}},
    // Video
    {64, kCategoryVideo, "flv", "flv;f4v", TextKey{"TypeFlv"}},
    {66, kCategoryVideo, "rmvb", "rmvb;rm", TextKey{"TypeRmvb"}},
    {67, kCategoryVideo, "mov", {}, TextKey{"TypeMov"}},
    {68, kCategoryVideo, "3gp", {}, TextKey{"Type3gp"}},
    {71, kCategoryVideo, "m4v", {}, TextKey{"TypeM4v"}},
    {72, kCategoryVideo, "mp4", {}, TextKey{"TypeMp4"}},
    {73, kCategoryVideo, "avi", {}, TextKey{"TypeAvi"}},
    {82, kCategoryVideo, "mpg", "mpg;mpeg;vob;m2v;h264", TextKey{"TypeMpg"}},
    {86, kCategoryVideo, "mkv", "mkv;webm;mka", TextKey{"TypeMkv"}},
    {88, kCategoryVideo, "mts", "mts;m2ts;m2t;ts;tp;mt2s", TextKey{"TypeMts"}},
    {108, kCategoryVideo, "wmv", "wmv;asf", TextKey{"TypeWmv"}},
    {109, kCategoryVideo, "3g2", {}, TextKey{"Type3g2"}},
    {110, kCategoryVideo, "wrf", {}, TextKey{"TypeWrf"}},
    {111, kCategoryVideo, "swi", {}, TextKey{"TypeSwi"}},
    {112, kCategoryVideo, "fla", {}, TextKey{"TypeFla"}},
    {113, kCategoryVideo, "wtv", {}, TextKey{"TypeWtv"}},
    {114, kCategoryVideo, "mxf", {}, TextKey{"TypeMxf"}},
    {143, kCategoryVideo, "m2t", "m2t;m2ts;m2t;ts;tp;mt2s", TextKey{"TypeM2t"}},
    // ZipFile
    {60, kCategoryZipFile, "7z", {}, TextKey{"Type7z"}},
    {61, kCategoryZipFile, "zip", {}, TextKey{"TypeZip"}},
    {62, kCategoryZipFile, "rar", {}, TextKey{"TypeRar"}},
    {84, kCategoryZipFile, "cab", {}, TextKey{"TypeCab"}},
    {140, kCategoryZipFile, "tar", {}, TextKey{"TypeTar"}},
    {141, kCategoryZipFile, "iso", {}, TextKey{"TypeIso"}},
    {142, kCategoryZipFile, "gho", {}, TextKey{"TypeGho"}},
    {151, kCategoryZipFile, "gz", "gz;tgz", TextKey{"TypeGz"}},
    // Other
    {63, kCategoryOther, "jar", {}, TextKey{"TypeJar"}},
    {74, kCategoryOther, "exe", {}, TextKey{"TypeExe"}},
    {77, kCategoryOther, "mdb", {}, TextKey{"TypeMdb"}},
    {78, kCategoryOther, "accdb", {}, TextKey{"TypeAccdb"}},
    {79, kCategoryOther, "html", {}, TextKey{"TypeHtml"}},
    {80, kCategoryOther, "dsw", {}, TextKey{"TypeDsw"}},
    {81, kCategoryOther, "sln", {}, TextKey{"TypeSln"}},
    {145, kCategoryOther, "mcb", {}, TextKey{"TypeMcb"}},
    {163, kCategoryOther, "xml", {}, TextKey{"TypeXml"}},
    {170, kCategoryOther, "js", {}, TextKey{"TypeJs"}},
    {171, kCategoryOther, "css", {}, TextKey{"TypeCss"}},
};

// The sector kinds the sector classifier reports, named for carved-file and
// log texts.
constexpr SectorKindSpec kSectorKinds[] = {
    {221, "MBR"},
    {222, "EBR"},
    {223, "NTFS DBR"},
    {224, "FILE RECORD"},
    {225, "DIR ENTRY"},
    {226, "FAT16 DBR"},
    {227, "FAT16 fat table"},
    {228, "FAT32 DBR"},
    {229, "FAT32 FAT Table"},
    {230, "FAT32 file sys info"},
    {231, "FAT Dir entry"},
    {232, "FAT Root Dir entry"},
    {233, "EXFAT DBR"},
    {234, "Exfat root dir entry"},
    {235, "Exfat dir entry"},
};

// Each row must sit inside the table, once, under a category that exists.
constexpr bool RowsFitTheTable() {
  // One flag per row 0..171, set as each id is met, so a second row with the same id is caught.
  bool seen[kFileTypeRowCount] = {};
  for (const FileTypeRowSpec& row : kRows) {
    // Rejects an id below 36, where the placeholders sit, an id of 172 or more, which would index
    // past the built type vector, and an id already taken. Two rows with id 61 would leave only
    // the later one in the table, while both joined the category's members.
    if (row.typeId < kFirstFileType || row.typeId >= kFileTypeRowCount || seen[row.typeId]) return false;
    // The category must be one of 6..12, because the builder indexes its 13-entry category vector
    // with it. The primary extension must not be empty: an empty one would become an empty key in
    // the extension lookup, so a name ending in a dot, such as "report.", would resolve to that
    // row.
    if (row.category < kFirstCategory || row.category >= kCategoryRowCount || row.extension.empty()) return false;
    seen[row.typeId] = true;
  }
  // Category ids are checked for range only, not for repeats; with a repeated id the later name
  // would stay.
  for (const CategorySpec& category : kCategories)
    if (category.id < kFirstCategory || category.id >= kCategoryRowCount) return false;
  // Sector kinds must lie in 221..236. Below 221 they would overwrite the short names of file
  // types or video fragment kinds, and 237 or more lies past the short-name vector. With 221..235
  // used, id 236 keeps "***".
  for (const SectorKindSpec& kind : kSectorKinds)
    if (kind.typeId < kFirstSectorKind || kind.typeId >= kTypeNameCount) return false;
  return true;
}
// Evaluated while compiling, so a row that breaks these rules stops the build instead of writing
// outside a vector when the tables are first built.
static_assert(RowsFitTheTable());

}  // namespace

// Each accessor returns a view over a constant array with static storage, valid for the whole run;
// the arrays can be reached only through these three functions.
std::span<const CategorySpec> CategorySpecs() { return kCategories; }
// Rows come in the written order, grouped by category, not sorted by id.
std::span<const FileTypeRowSpec> FileTypeRowSpecs() { return kRows; }
// The 15 sector kinds, ids 221..235 ascending.
std::span<const SectorKindSpec> SectorKindSpecs() { return kSectorKinds; }

}  // namespace vorsa
