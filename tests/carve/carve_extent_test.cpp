#include "carve/carve_extent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/signatures.h"
#include "carve/text_runs.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kStart = 1000;  // the sector the candidates start at

Bytes Sample(const std::string& name) { return test::ReadFile(test::Fixture("file_samples.sh", "file_samples") / name); }
Bytes Archive(const std::string& name) { return test::ReadFile(test::Fixture("archives.sh", "archives") / name); }

void PutBe32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void PutLe32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
size_t Find(const Bytes& bytes, std::string_view text, size_t from = 0) {
  const auto at = std::search(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// What follows a file in the buffer.
enum class After { kRandom, kZeros, kNothing, kDeviceEnd };

struct Outcome {
  CarveResult result;
  uint64_t size;
  TypeId type;
};

// Runs the rule of `type` over `file` at kStart, followed by 64 KiB of
// random bytes or zeros, or by nothing (the buffer ends: a chunk's end, or
// the device's). Each buffer is exactly sized, so an over-read shows under
// the address sanitizer.
Outcome Carve(TypeId type, const Bytes& file, After after = After::kRandom, const DocumentReaders& readers = {}) {
  Bytes buffer = file;
  buffer.resize((file.size() + 511) / 512 * 512, 0);
  if (after == After::kRandom) {
    const Bytes noise = test::RandomBytes(0x10000, 7);
    std::copy(noise.begin(), noise.begin() + static_cast<ptrdiff_t>(buffer.size() - file.size()), buffer.begin() + static_cast<ptrdiff_t>(file.size()));
    buffer.insert(buffer.end(), noise.begin(), noise.end());
  } else if (after == After::kZeros) {
    buffer.resize(buffer.size() + 0x10000, 0);
  }
  CarveHit hit = CarveHit::Start(type, kStart);
  const CarveBuffer bytes{ByteView(buffer.data(), buffer.size()), kStart, after == After::kDeviceEnd};
  const CarveResult result = CarveExtent(hit, bytes, readers);
  EXPECT_EQ(hit.status, result);
  return {result, hit.size, hit.typeId};
}

TypeId SignatureOf(const Bytes& file) {
  TypeId type = kNoTypeId;
  MatchFileSignature(file, &type);
  return type;
}

// Every sample a tool wrote comes back whole, followed by random bytes and
// by zeros. (The program streams of 0.4 s are two packs, too few packets to
// trust; the image test carves longer ones.)
TEST(CarveExtent, ToolWrittenFilesGetTheirSize) {
  struct Row {
    const char* file;
    TypeId type;  // after refinement
  };
  const Row rows[] = {
      {"picture.jpg", 46}, {"picture.png", 44}, {"picture.gif", 45}, {"picture.bmp", 48}, {"picture-v3.bmp", 48},
      {"picture.tif", 51}, {"picture-be.tif", 51}, {"clip.mp4", 72}, {"clip.mov", 67}, {"clip.3gp", 68},
      {"clip.mkv", 86}, {"clip.avi", 73}, {"clip.flv", 64},
      {"tone.wav", 53}, {"tone.mp3", 54}, {"tone.wma", 108}, {"clip.m2ts", 88}, {"notes.zip", 61},
      {"letter.docx", 37}, {"sheet-types-first.xlsx", 38}, {"sheet.xlsx", 38}, {"minimal.pdf", 40},
      {"note.rtf", 164}, {"note-bom.rtf", 164}, {"page.html", 79}, {"page-crlf.html", 79},
      {"bare.html", 79}, {"page-bom.html", 79}, {"data.xml", 79}, {"picture.webp", 150},
      {"picture-lossless.webp", 150}, {"notes.7z", 60}, {"notes.tar.gz", 151},
  };
  for (const Row& row : rows) {
    const Bytes file = Sample(row.file);
    for (const After after : {After::kRandom, After::kZeros}) {
      const Outcome got = Carve(SignatureOf(file), file, after);
      EXPECT_EQ(got.result, CarveResult::kSizeKnown) << row.file;
      EXPECT_EQ(got.size, file.size()) << row.file;
      EXPECT_EQ(got.type, row.type) << row.file;
    }
  }
}

// A file cut short by the end of the bytes at hand waits for more; at the
// end of the device it stays unfinished too.
TEST(CarveExtent, CutShortWaitsForTheRest) {
  for (const char* name : {"picture.jpg", "picture.png", "picture.gif", "clip.mp4", "clip.avi", "clip.flv", "notes.zip",
                           "tone.mp3", "clip.mpg", "minimal.pdf", "picture.tif", "notes.7z", "notes.tar.gz"}) {
    Bytes file = Sample(name);
    file.resize(file.size() / 2 / 512 * 512 + 512);
    if (file.size() >= Sample(name).size()) continue;
    EXPECT_EQ(Carve(SignatureOf(file), file, After::kNothing).result, CarveResult::kNeedData) << name;
  }
}

// The damaged files of the issue: each row one change to a real file.
TEST(CarveExtent, DamagedFiles) {
  struct Row {
    const char* what;
    std::function<Bytes()> make;
    CarveResult result;
    int64_t size;  // -1: any
  };
  const Bytes mp4 = Sample("clip.mp4");
  const Bytes avi = Sample("clip.avi");
  const Bytes png = Sample("picture.png");
  const Bytes tif = Sample("picture.tif");
  const Bytes streamed = Archive("streamed.zip");
  const Bytes gzip = Sample("notes.tar.gz");
  const Bytes sevenZip = Sample("notes.7z");
  const Bytes webp = Sample("picture.webp");
  const Row rows[] = {
      {"PNG chunk length corrupt: the end is left to the next hit",
       [&] {
         Bytes b = png;
         PutBe32(b, 33, 0x00001000);  // the chunk after IHDR
         return b;
       },
       CarveResult::kNoRule, 0},
      {"PNG CRC wrong", [&] { Bytes b = png; b[29] ^= 1; return b; }, CarveResult::kNoRule, 0},
      {"MP4 with a 64-bit size of 0 ends its walk",
       [&] {
         Bytes b = mp4;
         const size_t mdat = Find(b, "mdat") - 4;
         PutBe32(b, mdat, 1);
         b.insert(b.begin() + static_cast<ptrdiff_t>(mdat + 8), 8, 0);
         return b;
       },
       CarveResult::kNotValid, -1},
      {"MP4 atom size below its header ends the walk",
       [&] { Bytes b = mp4; PutBe32(b, Find(b, "mdat") - 4, 7); return b; }, CarveResult::kNotValid, -1},
      {"AVI with an odd top-level chunk and its pad byte",
       [&] {
         Bytes b = avi;
         const size_t idx1 = Find(b, "idx1");
         Bytes junk;
         Append(junk, "JUNK");
         junk.insert(junk.end(), {3, 0, 0, 0, 'a', 'b', 'c', 0});
         b.insert(b.begin() + static_cast<ptrdiff_t>(idx1), junk.begin(), junk.end());
         PutLe32(b, 4, static_cast<uint32_t>(b.size() - 8));
         return b;
       },
       CarveResult::kSizeKnown, static_cast<int64_t>(avi.size() + 12)},
      {"AVI with an unknown chunk before idx1",
       [&] { Bytes b = avi; std::memcpy(&b[Find(b, "idx1")], "zzzz", 4); return b; }, CarveResult::kNotValid, 0},
      {"AVI LIST size corrupt: the walk lands inside a chunk",
       [&] {
         Bytes b = avi;
         PutLe32(b, Find(b, "LIST", 12) + 4, 200);  // inside the header list
         return b;
       },
       CarveResult::kNotValid, 0},
      {"TIFF whose IFD lists itself as its sub-IFD and next IFD",
       [&] {
         Bytes b = tif;
         const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t{b[7]} << 24;
         const uint16_t entries = static_cast<uint16_t>(b[ifd] | b[ifd + 1] << 8);
         // The last entry becomes SubIFDs (330, LONG, 1) pointing at its own IFD.
         const size_t last = ifd + 2 + 12 * (entries - 1u);
         b[last] = 330 & 0xFF;
         b[last + 1] = 330 >> 8;
         b[last + 2] = 4;
         b[last + 3] = 0;
         PutLe32(b, last + 4, 1);
         PutLe32(b, last + 8, ifd);
         PutLe32(b, ifd + 2 + 12u * entries, ifd);
         return b;
       },
       CarveResult::kSizeKnown, -1},
      {"ZIP whose entries' sizes follow their data", [&] { return streamed; }, CarveResult::kSizeKnown,
       static_cast<int64_t>(streamed.size())},
      {"gzip whose data CRC is wrong", [&] { Bytes b = gzip; b[b.size() - 8] ^= 1; return b; },
       CarveResult::kNotValid, 0},
      {"gzip member followed by a second one: both are the file",
       [&] {
         Bytes b = gzip;
         b.insert(b.end(), gzip.begin(), gzip.end());
         return b;
       },
       CarveResult::kSizeKnown, static_cast<int64_t>(2 * gzip.size())},
      {"7z whose next header was overwritten", [&] { Bytes b = sevenZip; b[b.size() - 2] ^= 1; return b; },
       CarveResult::kNotValid, 0},
      {"7z whose start header CRC is wrong", [&] { Bytes b = sevenZip; b[12] ^= 1; return b; },
       CarveResult::kNotValid, 0},
      {"WebP whose first chunk is no picture",
       [&] { Bytes b = webp; b[15] = 'Z'; return b; }, CarveResult::kNotValid, 0},
      {"WebP whose chunk overruns the RIFF", [&] { Bytes b = webp; PutLe32(b, 16, 0x10000); return b; },
       CarveResult::kNotValid, 0},
  };
  for (const Row& row : rows) {
    const Bytes file = row.make();
    const Outcome got = Carve(SignatureOf(file), file);
    EXPECT_EQ(got.result, row.result) << row.what;
    if (row.size >= 0) {
      EXPECT_EQ(got.size, static_cast<uint64_t>(row.size)) << row.what;
    }
  }
}

// Hand-made files for the rules' edge cases that no tool writes.
Bytes FlvWithTags(int tags, bool wrongLastSize) {
  Bytes b;
  Append(b, "FLV\x01\x01\x00\x00\x00\x09"sv);
  uint32_t previous = 0;
  for (int i = 0; i < tags; ++i) {
    b.insert(b.end(), 4, 0);
    PutBe32(b, b.size() - 4, previous);
    const uint32_t dataSize = 20;
    b.insert(b.end(), {9, 0, 0, static_cast<uint8_t>(dataSize), 0, 0, 0, 0, 0, 0, 0});
    b.insert(b.end(), dataSize, 0x17);
    previous = dataSize + 11;
  }
  b.insert(b.end(), 4, 0);
  PutBe32(b, b.size() - 4, wrongLastSize ? previous + 1 : previous);
  return b;
}

Bytes Mp3Frames(int frames) {
  Bytes b;
  Append(b, "ID3\x03\x00\x00\x00\x00\x00\x0A"sv);
  b.insert(b.end(), 10, 0);
  for (int i = 0; i < frames; ++i) {
    Bytes frame(417, 0x55);  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    b.insert(b.end(), frame.begin(), frame.end());
  }
  return b;
}

Bytes Atom(std::string_view type, uint32_t size) {
  Bytes b(8, 0);
  PutBe32(b, 0, size);
  std::memcpy(&b[4], type.data(), 4);
  b.resize(size, 0);
  return b;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
  return b;
}

Bytes Ebml(uint64_t segmentSize, int sizeLength) {
  Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 'w', 'e', 'b', 'm', 0x18, 0x53, 0x80, 0x67};
  for (int i = 0; i < sizeLength; ++i)
    b.push_back(static_cast<uint8_t>(segmentSize >> (8 * (sizeLength - 1 - i))));
  b[13] |= static_cast<uint8_t>(0x80 >> (sizeLength - 1));
  b.resize(4096, 0);
  return b;
}

TEST(CarveExtent, EdgeCasesOfTheRules) {
  const Bytes ftyp = Atom("ftyp", 24);
  const Bytes bmp108 = [] {
    Bytes b = Sample("picture-v3.bmp");
    b[14] = 108;
    return b;
  }();
  const Bytes bmpNoSize = [] {
    Bytes b = Sample("picture-v3.bmp");
    PutLe32(b, 2, 0);
    return b;
  }();
  const Bytes bmpHuge = [] {
    Bytes b = Sample("picture-v3.bmp");
    PutLe32(b, 2, 0xFFFFFFF0);
    return b;
  }();
  const Bytes wavList = Sample("tone.wav");
  // A page whose second sector starts with a script, and one followed at
  // once by another page.
  Bytes scripted;
  Append(scripted, "<html>");
  scripted.resize(512, 'y');
  Append(scripted, "<script>1</script></html>\n");
  Bytes twoPages;
  Append(twoPages, "<html>");
  twoPages.resize(512 - 8, 'x');
  Append(twoPages, "</html>\n<!DOCTYPE html><html></html>\n");  // ffmpeg puts a LIST chunk between "fmt " and "data" unless bit-exact
  struct Row {
    const char* what;
    TypeId type;
    Bytes file;
    CarveResult result;
    int64_t size;
    After after = After::kRandom;
  };
  const Row rows[] = {
      {"FLV with one tag", 64, FlvWithTags(1, false), CarveResult::kNotValid, 0},
      {"FLV whose third tag's length is wrong drops it", 64, FlvWithTags(3, true), CarveResult::kSizeKnown,
       9 + 2 * (4 + 31) + 4},
      {"MP4 of ftyp, moov, mdat", 72, Joined({ftyp, Atom("moov", 64), Atom("mdat", 100)}), CarveResult::kSizeKnown,
       24 + 64 + 100, After::kZeros},
      {"MP4 without moov", 72, Joined({ftyp, Atom("mdat", 100)}), CarveResult::kNotValid, 0, After::kZeros},
      {"a second moov ends the walk", 72, Joined({ftyp, Atom("moov", 64), Atom("mdat", 100), Atom("moov", 40)}),
       CarveResult::kSizeKnown, 188, After::kZeros},
      {"MP4 ending the device", 72, Joined({ftyp, Atom("moov", 64), Atom("mdat", 424)}), CarveResult::kSizeKnown, 512,
       After::kDeviceEnd},
      {"BMP with a 108-byte header", 48, bmp108, CarveResult::kNotValid, 0},
      {"BMP declaring no size is sized by its pixels", 48, bmpNoSize, CarveResult::kSizeKnown,
       static_cast<int64_t>(Sample("picture-v3.bmp").size())},
      {"BMP declaring 4 GiB is sized by its pixels", 48, bmpHuge, CarveResult::kSizeKnown,
       static_cast<int64_t>(Sample("picture-v3.bmp").size())},
      {"MP3 of eleven frames", 54, Mp3Frames(11), CarveResult::kSizeKnown, 20 + 11 * 417, After::kZeros},
      {"MP3 of ten frames", 54, Mp3Frames(10), CarveResult::kNotValid, 0, After::kZeros},
      {"WAV with a LIST chunk", 53, wavList, CarveResult::kSizeKnown, static_cast<int64_t>(wavList.size())},
      {"MKV with a 64-bit segment size", 86, Ebml(0x123456789, 8), CarveResult::kSizeKnown, 14 + 7 + 0x123456789},
      {"MKV with a five-byte segment size", 86, Ebml(0x1000, 5), CarveResult::kSizeKnown, 13 + 5 + 0x1000},
      {"MKV of unknown size", 86, Ebml(0xFFFFFFFFFFFFFF, 8), CarveResult::kNoRule, 0},
      {"a page goes on over a sector that starts with a script", 79, scripted, CarveResult::kSizeKnown,
       static_cast<int64_t>(scripted.size())},
      {"a page ends where the next page starts", 79, twoPages, CarveResult::kSizeKnown, 512},
  };
  for (const Row& row : rows) {
    const Outcome got = Carve(row.type, row.file, row.after);
    EXPECT_EQ(got.result, row.result) << row.what;
    EXPECT_EQ(got.size, static_cast<uint64_t>(row.size)) << row.what;
  }
}

// A walk resumes where it stopped: the same file handed over in pieces (as
// consecutive chunks are) gives the size it gives whole.
TEST(CarveExtent, ResumesAcrossBuffers) {
  for (const char* name : {"clip.mp4", "clip.avi", "clip.flv", "tone.mp3", "clip.m2ts", "picture.gif",
                           "picture.jpg", "picture.png", "minimal.pdf", "page.html", "note.rtf", "notes.zip",
                           "picture.webp", "notes.7z", "notes.tar.gz"}) {
    Bytes file = Sample(name);
    Bytes image = file;
    image.resize((file.size() + 511) / 512 * 512 + 8192, 0);
    const uint64_t sectors = image.size() / 512;
    CarveHit hit = CarveHit::Start(SignatureOf(file), kStart);
    CarveResult result = CarveResult::kNeedData;
    // One sector at a time; a read that spans sectors gets a buffer of the
    // sectors it names, as the window would give.
    for (int attempt = 0; attempt < 100000 && result == CarveResult::kNeedData; ++attempt) {
      uint64_t first = attempt == 0 ? kStart : hit.pendingFirstSector;
      const uint64_t last = attempt == 0 ? kStart : hit.pendingLastSector;
      ASSERT_LE(first, last) << name;
      ASSERT_LT(last - kStart, sectors) << name;
      const size_t at = static_cast<size_t>(first - kStart) * 512;
      const CarveBuffer buffer{ByteView(image.data() + at, static_cast<size_t>(last - first + 1) * 512), first, false};
      result = CarveExtent(hit, buffer, {});
    }
    EXPECT_EQ(result, CarveResult::kSizeKnown) << name;
    EXPECT_EQ(hit.size, file.size()) << name;
  }
}

// The document readers come from a layer above; carving only grows the read
// until they are satisfied and reads the whole document for its name.
// Plain text ends at the padding behind it; before other bytes it ends
// after its last line break, unless the bytes after that break are a last
// line of the text's own: long enough, and of the kinds of character its
// lines hold.
TEST(CarveExtent, PlainTextKeepsOnlyALastLineOfItsOwn) {
  const std::string english = "The harbour wakes early, boats come home.\nGulls circle over the quay.\n";
  const std::string chinese = "港口的清晨，渔船陆续归来。第1行。\n海鸥在码头上空盘旋。第2行。\n";
  const struct {
    std::string lines;
    std::string after;  // followed by a byte that is no text
    bool kept;
  } cases[] = {
      {english, "Fees are due", true},
      {english, "Kq%9}~x[", false},        // symbols the text never uses
      {english, "a quay", false},          // too short to tell from random bytes
      {chinese, "渔船陆续归来", true},
      {chinese, "bq7Yzx3w", false},        // letters the text never uses
      {chinese, "\xC2\xA9\xD0\x96\xC3\xA8\xD5\xB1", false},  // two-byte characters it never uses
  };
  for (const auto& c : cases) {
    Bytes file(c.lines.begin(), c.lines.end());
    Append(file, c.after);
    file.push_back(0x01);
    const Outcome outcome = Carve(kPlainTextType, file, After::kZeros);
    EXPECT_EQ(outcome.result, CarveResult::kSizeKnown) << c.after;
    EXPECT_EQ(outcome.size, c.lines.size() + (c.kept ? c.after.size() : 0)) << c.after;
  }
}

TEST(CarveExtent, CompoundFilesGoThroughTheDocumentReaders) {
  DocumentReaders readers;
  readers.compoundFile = [](ByteView span, uint64_t* size, TypeId* type) {
    if (span.size() < 3000) return CarveResult::kNeedData;
    *size = 3000;
    *type = 87;
    return CarveResult::kSizeKnown;
  };
  readers.nameText = [](ByteView span, TypeId type) {
    return span.size() == 3000 && type == 87 ? std::string("Budget") : std::string();
  };
  Bytes file(3000, 0xAB);
  std::memcpy(file.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Only two sectors at hand: the reader asks for more.
  CarveHit hit = CarveHit::Start(36, kStart);
  Bytes buffer = file;
  buffer.resize(0x800000 + 8192, 0);
  EXPECT_EQ(CarveExtent(hit, CarveBuffer{ByteView(buffer.data(), 1024), kStart, false}, readers), CarveResult::kNeedData);
  EXPECT_EQ(hit.pendingFirstSector, kStart);
  EXPECT_GT(hit.pendingLastSector, kStart + 1);
  EXPECT_EQ(CarveExtent(hit, CarveBuffer{ByteView(buffer.data(), buffer.size()), kStart, false}, readers),
            CarveResult::kSizeKnown);
  EXPECT_EQ(hit.size, 3000u);
  EXPECT_EQ(hit.typeId, 87);
  EXPECT_EQ(hit.nameText, "Budget");
  EXPECT_EQ(Carve(36, file, After::kRandom, {}).result, CarveResult::kNoRule);  // no readers handed down
}

TEST(ReadCarveBytes, RefusesReadsItCannotServe) {
  Bytes buffer(4096, 1);
  const CarveBuffer bytes{ByteView(buffer.data(), buffer.size()), 100, false};
  struct Row {
    uint64_t start;
    uint64_t offset;
    uint32_t length;
    CarveRead outcome;
  };
  const Row rows[] = {
      {100, 0, 16, CarveRead::kRead},
      {100, 4090, 6, CarveRead::kRead},
      {100, 4090, 7, CarveRead::kOutside},               // one byte into the next sector
      {90, 0, 16, CarveRead::kFailed},                   // ends before the buffer
      {90, 5120, 16, CarveRead::kRead},
      {100, 0, 0, CarveRead::kFailed},                   // nothing to read
      {100, 0, kMaxCarveRead + 1, CarveRead::kFailed},   // more than a read may be
      {100, (kMaxCarveReach + 9) * 512, 1, CarveRead::kFailed},  // too far past the buffer
      {100, UINT64_MAX - 3, 16, CarveRead::kFailed},     // an offset that would wrap
  };
  for (const Row& row : rows) {
    CarveHit hit = CarveHit::Start(46, row.start);
    hit.readOffset = row.offset;
    hit.readLength = row.length;
    const CarveBytes read = ReadCarveBytes(hit, bytes);
    EXPECT_EQ(read.outcome, row.outcome) << row.start << " " << row.offset << " " << row.length;
    if (read.outcome == CarveRead::kRead) {
      EXPECT_EQ(read.bytes.size(), row.length);
    }
  }
  CarveHit hit = CarveHit::Start(46, 100);
  hit.readOffset = 4000;
  hit.readLength = 1000;
  ReadCarveBytes(hit, bytes);
  EXPECT_EQ(hit.pendingFirstSector, 107u);
  EXPECT_EQ(hit.pendingLastSector, 109u);
}

}  // namespace
}  // namespace vorsa
