#include "video/atom_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "video/sample_chains.h"
#include "video/video_hits.h"

namespace vorsa {
namespace {

// The rule of the pass read plainly, one position after another, with no
// filter in front: what the pass must find, whatever its shortcuts.
ChunkAtoms PlainPass(ByteView bytes, size_t positions, uint64_t firstByte) {
  ChunkAtoms out;
  for (size_t p = 0; p < std::min(positions, bytes.size()); ++p) {
    if (!bytes.Has(p, 4)) break;
    const uint32_t length = bytes.Be32(p);
    if (length != 0 && bytes.Has(p, 8)) {
      const std::string_view type(reinterpret_cast<const char*>(bytes.data() + p + 4), 4);
      if (type == "ftyp") {
        if (p % 512 == 0 && length >= 8 && length <= kMaxFtypSize) out.atoms.push_back({kVideoFtyp, firstByte + p, length});
        continue;
      }
      if (type == "moov") {
        if (length >= 8 && length < kMaxMoovSize) out.atoms.push_back({kVideoMoov, firstByte + p, length});
        continue;
      }
      if (type == "mdat") {
        if (length != 1) out.atoms.push_back({kVideoMdat, firstByte + p, length});
        else if (bytes.Has(p + 8, 8)) out.atoms.push_back({kVideoMdat, firstByte + p, bytes.Be64(p + 8)});
        continue;
      }
    }
    if (bytes.U8(p) != 0) continue;
    const auto offset = static_cast<uint32_t>(p);
    if (p % 4 == 0 && (length == 0x20 || length == 0x24 || length == 0x28)) out.sample20.push_back(offset);
    if (length == 2) out.sample02.push_back(offset);
    if (length >> 8 == 1) out.sample01.push_back(offset);
    if (OpensSampleNal(bytes, p)) out.sampleNal.push_back(offset);
    if (length > SampleChainFinder::kMinUnit && length < SampleChainFinder::kMaxUnit) out.chainSeeds.push_back(offset);
  }
  return out;
}

void ExpectSameFinds(const ChunkAtoms& found, const ChunkAtoms& expected) {
  ASSERT_EQ(found.atoms.size(), expected.atoms.size());
  for (size_t i = 0; i < found.atoms.size(); ++i) {
    EXPECT_EQ(found.atoms[i].kind, expected.atoms[i].kind) << i;
    EXPECT_EQ(found.atoms[i].position, expected.atoms[i].position) << i;
    EXPECT_EQ(found.atoms[i].size, expected.atoms[i].size) << i;
  }
  EXPECT_EQ(found.sample20, expected.sample20);
  EXPECT_EQ(found.sample02, expected.sample02);
  EXPECT_EQ(found.sample01, expected.sample01);
  EXPECT_EQ(found.sampleNal, expected.sampleNal);
  EXPECT_EQ(found.chainSeeds, expected.chainSeeds);
}

void Put(std::vector<uint8_t>& bytes, size_t at, std::initializer_list<uint8_t> values) {
  std::memcpy(bytes.data() + at, values.begin(), values.size());
}

void PutAtom(std::vector<uint8_t>& bytes, size_t at, uint32_t length, std::string_view type) {
  Put(bytes, at, {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
  std::memcpy(bytes.data() + at + 4, type.data(), 4);
}

// Atoms and sample starts at every position of a block of sixteen and on
// both sides of the view's end, over zeros, random bytes and text, which
// the filter in front of the full tests takes in different ways.
std::vector<uint8_t> CraftedChunk(int background) {
  std::vector<uint8_t> bytes(64 * 1024 + 40);
  std::mt19937 random(3);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = background == 0 ? 0 : background == 1 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>("ab c"[i % 4]);
  for (size_t r = 0; r < 16; ++r) {
    PutAtom(bytes, 1024 + 64 * r + r, 0x1000, "moov");
    PutAtom(bytes, 4096 + 64 * r + r, 0x100000, "mdat");
    PutAtom(bytes, 4096 + 32 + 64 * r + r, 0x7A123456, "mdat");  // no zero byte in front of the type
    PutAtom(bytes, 1024 + 32 + 64 * r + r, 0x01F00000, "moov");
    PutAtom(bytes, 8192 + 64 * r + r, 1, "mdat");
    Put(bytes, 8200 + 64 * r + r, {0, 0, 0, 1, 0, 0, 0, 0});
    PutAtom(bytes, 12288 + 64 * r + r, 0x20, "ftyp");  // not at a sector start: no ftyp
    Put(bytes, 16384 + 64 * r + r, {0, 0, 0, 0x24});
    Put(bytes, 20480 + 64 * r + r, {0, 0, 0, 2, 0x09, 0x10});
    Put(bytes, 24576 + 64 * r + r, {0, 0, 1, 0x65});
    Put(bytes, 28672 + 64 * r + r, {0, 0, 0x30, 0, 0x65, 0x88});
    Put(bytes, 32768 + 64 * r + r, {0, 0, 0x12, 0x34, 0x26, 0x01, 0xAF});
    Put(bytes, 36864 + 64 * r + r, {0, 0x3F, 0xFF, 0xFF, 0x67, 0x64});  // the longest NAL length
    Put(bytes, 40960 + 64 * r + r, {0, 0x40, 0, 0, 0x67, 0x64});        // one past it
  }
  // ftyp atoms at sector starts, one with "ft" split from "yp" by nothing
  // else but the sector's first bytes being a length.
  for (size_t sector = 88; sector < 96; ++sector) PutAtom(bytes, sector * 512, static_cast<uint32_t>(8 + sector), "ftyp");
  PutAtom(bytes, 96 * 512, 511, "ftyp");  // too long for an ftyp
  // Atoms whose headers reach the last bytes of the view, or past it.
  PutAtom(bytes, 128 * 512 - 512, 0x18, "ftyp");
  for (size_t back = 4; back <= 20; ++back) PutAtom(bytes, bytes.size() - back - 8, 0x100, back % 2 ? "moov" : "mdat");
  return bytes;
}

TEST(AtomPass, FindsWhatThePlainRuleFinds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (int background = 0; background < 3; ++background)
    cases.push_back({"crafted", CraftedChunk(background)});
  std::mt19937 random(5);
  for (int round = 0; round < 6; ++round) {
    // Random bytes rich in zeros, small values and the letters of the
    // atom types, so that near misses of every test come up.
    static constexpr uint8_t kAlphabet[] = {0, 0, 0, 0, 1, 2, 0x20, 0x24, 0x40, 0x65, 'f', 't', 'y', 'p', 'm', 'o', 'v', 'd', 'a', 0x47};
    std::vector<uint8_t> bytes(20000 + round * 37);
    for (auto& b : bytes) b = round % 2 ? kAlphabet[random() % std::size(kAlphabet)] : static_cast<uint8_t>(random());
    cases.push_back({"random", std::move(bytes)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole view; positions stopping short of its end (the bytes after
    // them seen, not searched); a view starting at an odd address.
    const ByteView all(c.bytes.data(), c.bytes.size());
    const struct {
      ByteView view;
      size_t positions;
    } windows[] = {{all, all.size()}, {all, all.size() - 19}, {all, 4096 + 7}, {all.Sub(512, all.size() - 1024), 40000},
                   {all.Sub(1, 15000), 15000}};
    for (const auto& window : windows) {
      SCOPED_TRACE(window.positions);
      ChunkAtoms found;
      FindAtomsAndSampleStarts(window.view, window.positions, 0x10000000, SampleStartSwitches{}, found);
      ExpectSameFinds(found, PlainPass(window.view, window.positions, 0x10000000));
    }
  }
}

TEST(AtomPass, FindsAnFtypAtEverySectorStartOfAChunk) {
  std::vector<uint8_t> bytes(1 << 20);
  std::mt19937 random(9);
  for (auto& b : bytes) b = static_cast<uint8_t>(random() | 1);
  for (size_t at = 0; at < bytes.size(); at += 512) PutAtom(bytes, at, 0x1C, "ftyp");
  ChunkAtoms found;
  FindAtomsAndSampleStarts(ByteView(bytes.data(), bytes.size()), bytes.size(), 0, SampleStartSwitches{}, found);
  ASSERT_EQ(found.atoms.size(), bytes.size() / 512);
  for (size_t i = 0; i < found.atoms.size(); ++i) EXPECT_EQ(found.atoms[i].position, i * 512);
}

}  // namespace
}  // namespace vorsa
