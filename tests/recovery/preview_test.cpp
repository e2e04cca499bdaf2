// The preview worker and the forms its previews take.
#include "recovery/preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/recovery/saving_fixture.h"
#include "tests/support/job_recorder.h"
#include "tests/support/fake_sources.h"

namespace vorsa {
namespace {

using test::FileRow;

// Drains the worker's job, keeping its previews in order.
class Previews {
 public:
  // Shares the worker's JobHandle, so the events taken here are the ones the worker posts. ready_
  // keeps every preview, so WaitFor(n) returns the nth one in the order it arrived.
  explicit Previews(const PreviewWorker& worker) : job_(worker.job()) {}
  PreviewReady WaitFor(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Gives up after 20 seconds so that a stuck worker fails the test instead of hanging it.
    while (ready_.size() < count && std::chrono::steady_clock::now() < until) {
      // Events of any other type are dropped here.
      for (Event& event : job_.TakeEvents())
        if (auto* ready = std::get_if<PreviewReady>(&event)) ready_.push_back(std::move(*ready));
      // Waits briefly on the job between takes, instead of spinning, while too few previews have
      // arrived.
      if (ready_.size() < count) job_.WaitEnded(std::chrono::milliseconds(2));
    }
    EXPECT_GE(ready_.size(), count);
    // When it times out, the EXPECT above fails and an empty PreviewReady is returned, so that the
    // checks that follow fail instead of indexing past the end.
    return ready_.size() >= count ? ready_[count - 1] : PreviewReady{};
  }

 private:
  JobHandle job_;
  std::vector<PreviewReady> ready_;
};

// Copies the bytes into a TrackedBytes of the same size, the form that ChoosePreviewForm takes as
// input.
TrackedBytes Tracked(std::span<const uint8_t> bytes) {
  TrackedBytes tracked(bytes.size(), 1);
  std::copy(bytes.begin(), bytes.end(), tracked.data());
  return tracked;
}

class PreviewTest : public test::SavingTest {
 protected:
  // Builds a plain Preview request for a node of catalogue 4. With no type given, kNoTypeId is
  // used.
  PreviewRequest Request(uint32_t id, uint64_t size, TypeId type = kNoTypeId) {
    return PreviewRequest{PreviewRequest::Kind::Preview, {4, id}, size, type};
  }
};

TEST_F(PreviewTest, TheWorkerPreviewsEmptyTextHexAndCutLargeFiles) {
  // A sparse 40 MiB image: the big file lies at its start.
  test::WriteFile(image, {});
  // resize_file fills the image with zeros. The text is written at byte 44 << 20 = 46137344, which
  // is sector 90112, the same (44 << 20) / 512 that notes.txt is given below.
  std::filesystem::resize_file(image, 48 << 20);
  const std::string text = "plain words\n";
  {
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(44 << 20);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // gone.bin starts at sector 200000, that is byte 102400000, well past the image's 50331648
  // bytes, so reading it must fail.
  AddCatalogue({{5, "empty.txt", NodeKind::File, 0, 0},
                {5, "big.bin", NodeKind::File, 0, 40 << 20},
                {5, "notes.txt", NodeKind::File, (44 << 20) / 512, text.size()},
                {5, "gone.bin", NodeKind::File, 200'000, 100}});
  PreviewWorker worker(results);
  Previews previews(worker);
  // Request returns an id, and the matching PreviewReady carries that id back in its request
  // field.
  const uint64_t first = worker.Request(Request(6, 0));
  const PreviewReady empty = previews.WaitFor(1);
  EXPECT_EQ(empty.request, first);
  EXPECT_EQ(empty.note, PreviewNote::EmptyFile);
  worker.Request(Request(7, 40 << 20));
  const PreviewReady big = previews.WaitFor(2);
  EXPECT_EQ(big.form, PreviewForm::Hex);
  ASSERT_TRUE(big.bytes);
  EXPECT_EQ(big.bytes->size(), kPreviewHeadBytes) << "a file above 32 MiB previews its first 1 MiB";
  // The bytes a preview holds are counted in the job's memoryBytes, so the figure is at least the
  // 1 MiB head.
  EXPECT_GE(worker.job().Progress().memoryBytes, kPreviewHeadBytes) << "the payload held is the job's";
  // The type is taken from the name, which lets the text form apply to notes.txt.
  worker.Request(Request(8, text.size(), TypeIdFromFileName("notes.txt")));
  const PreviewReady notes = previews.WaitFor(3);
  EXPECT_EQ(notes.form, PreviewForm::Text);
  EXPECT_EQ(notes.text, text);
  worker.Request(Request(9, 100));
  EXPECT_EQ(previews.WaitFor(4).note, PreviewNote::ReadFailed) << "past the end of the image";
}

TEST(ChoosePreviewForm, TakesTheFirstFormThatApplies) {
  auto bytes = [](std::string_view text) {
    return Tracked(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  const NodeRef ref{4, 6};
  PreviewRenderers renderers;
  // PNG, GIF, JPEG, BMP, TIFF, WebP and ICO are pictures; PSD is not one the readers decode.
  for (const TypeId picture : {44, 45, 46, 48, 51, 150, 162})
    EXPECT_EQ(ChoosePreviewForm(ref, bytes("\xFF\xD8\xFF"), picture, renderers).form, PreviewForm::Picture)
        << picture;
  EXPECT_NE(ChoosePreviewForm(ref, bytes("8BPS"), 47, renderers).form, PreviewForm::Picture);
  // When looksLikePlainText is unset, no text test runs at all.
  EXPECT_EQ(ChoosePreviewForm(ref, bytes("abc"), kPreviewGenericType, renderers).form, PreviewForm::Hex)
      << "without a plain-text test, unknown data is shown in hexadecimal";
  // The stub answers true only when asked with a limit of 1024. A text result of "abc" therefore
  // shows that the form makes its test with that limit.
  renderers.looksLikePlainText = [](std::span<const uint8_t>, size_t limit) { return limit == 1024; };
  EXPECT_EQ(ChoosePreviewForm(ref, bytes("abc"), kPreviewGenericType, renderers).text, "abc");
  // Cleared again so that the UTF-16 cases below do not pass through the stub.
  renderers.looksLikePlainText = nullptr;

  // UTF-16 after an FF FE mark; a longer text is shown up to its first zero unit.
  const std::vector<uint8_t> utf16 = {0xFF, 0xFE, 'H', 0, 'i', 0};
  // After the FF FE mark, the units 'H',0 and 'i',0 are read little-endian and come out as "Hi".
  PreviewReady shown = ChoosePreviewForm(ref, Tracked(utf16), kPreviewGenericType, renderers);
  EXPECT_EQ(shown.form, PreviewForm::Text);
  EXPECT_EQ(shown.text, "Hi");
  // The 200 bytes are laid out as 2 bytes of mark, 60 'a' units in 120 bytes, one zero unit in 2
  // bytes, and 38 'x' units in 76 bytes. The text stops at the zero unit and keeps 60 'a'.
  std::vector<uint8_t> longer = {0xFF, 0xFE};
  for (int i = 0; i < 60; ++i) longer.insert(longer.end(), {'a', 0});
  longer.insert(longer.end(), {0, 0});
  for (int i = 0; i < 38; ++i) longer.insert(longer.end(), {'x', 0});
  shown = ChoosePreviewForm(ref, Tracked(longer), kPreviewGenericType, renderers);
  EXPECT_EQ(shown.form, PreviewForm::Text);
  EXPECT_EQ(shown.text, std::string(60, 'a'));
  // A 100-byte file whose first unit after the mark is a control character.
  std::vector<uint8_t> control(100, 'a');
  control[0] = 0xFF;
  control[1] = 0xFE;
  control[2] = 0x01;
  control[3] = 0x00;
  EXPECT_EQ(ChoosePreviewForm(ref, Tracked(control), kPreviewGenericType, renderers).form, PreviewForm::Hex);
}

TEST(DoubleByteTextTest, ToleratesOddValuesOnlyInLongData) {
  // A single byte passes, and so do two plain units. A first unit of 0x0001 fails in a 4-byte
  // input.
  EXPECT_TRUE(PassesDoubleByteTextTest(std::vector<uint8_t>{'a'}));
  EXPECT_TRUE(PassesDoubleByteTextTest(std::vector<uint8_t>{'a', 0, 'b', 0}));
  EXPECT_FALSE(PassesDoubleByteTextTest(std::vector<uint8_t>{1, 0, 'b', 0}));
  std::vector<uint8_t> longText;
  for (int i = 0; i < 200; ++i) longText.insert(longText.end(), {'a', 0});
  // One unit in 200 is 0x0061 with its low byte changed to 1. Long data tolerates it, but 400
  // bytes all of value 1 do not pass.
  longText[10] = 1;
  EXPECT_TRUE(PassesDoubleByteTextTest(longText)) << "one odd value in 400 bytes";
  std::vector<uint8_t> noise(400, 1);
  EXPECT_FALSE(PassesDoubleByteTextTest(noise));
}

TEST_F(PreviewTest, ThumbnailStatesAndTheQueueBound) {
  AddCatalogue({{5, "a.jpg", NodeKind::File, 10, 100}, {5, "b.jpg", NodeKind::File, 20, 100}});
  // The test thread holds gate, so the first thumbnail build blocks inside a decoder while the
  // queue behind it is being filled.
  std::mutex gate;
  std::unique_lock closed(gate);  // holds the first thumbnail until the queue is full
  PreviewRenderers renderers;
  renderers.buildThumbnail = [&](NodeRef ref, std::span<const uint8_t> data, TypeId) {
    std::lock_guard wait(gate);
    // The build succeeds only for node 6 with all 100 bytes, so node 6 ends Ready and node 7's
    // builds all return false.
    return ref.nodeId == 6 && data.size() == 100;
  };
  test::JobRecorder events;
  JobHandle job;
  {
    // The worker lives only in this block. Leaving the block destroys it, which ends the job that
    // the handle copied below still reaches.
    PreviewWorker worker(results, renderers);
    job = worker.job();
    worker.Request({PreviewRequest::Kind::Thumbnail, {4, 6}, 100, 46});
    while (worker.Waiting() != 0) std::this_thread::yield();
    for (size_t i = 0; i < kMaxQueuedPreviews + 5; ++i) {
      // Each request marks node 7 Requested first. After the overflow, the state bits being zero
      // show that a request the queue turned away clears its mark.
      results.SetThumbState({4, 7}, ThumbState::Requested);
      worker.Request({PreviewRequest::Kind::Thumbnail, {4, 7}, 100, 46});
    }
    // Waiting counts only the queued requests, and the queue holds at most kMaxQueuedPreviews of
    // them.
    EXPECT_EQ(worker.Waiting(), kMaxQueuedPreviews);
    EXPECT_EQ(results.ResolveNode({4, 7})->flags & FileNode::kThumbStateMask, 0u) << "a dropped request is forgotten";
    // Opening the gate lets the first build finish and the rest of the queue run.
    closed.unlock();
    // Every request ends in one event: the first one built, the rest served
    // but for the five that did not fit, less those the reader had taken
    // for the decoders before the queue was full.
    while (events.Count<ThumbnailDone>() + events.Count<PreviewDropped>() < kMaxQueuedPreviews + 6) {
      // Moves the events into the recorder, so that Count sees them on the next check of the loop.
      for (Event& event : job.TakeEvents()) events.events.push_back(std::move(event));
      std::this_thread::yield();
    }
  }
  ASSERT_TRUE(events.Follow(job));
  // The total is kMaxQueuedPreviews + 6: one for node 6 and kMaxQueuedPreviews + 5 for node 7.
  EXPECT_EQ(events.Count<ThumbnailDone>() + events.Count<PreviewDropped>(), kMaxQueuedPreviews + 6);
  EXPECT_LE(events.Count<PreviewDropped>(), 5u);
  // Requests that the other decoders and the read-ahead took before the queue filled left room in
  // it, so as many as kThumbnailDecoders - 1 + kThumbnailsReadAhead fewer than five can be
  // dropped.
  EXPECT_GE(events.Count<PreviewDropped>(), 5u - (kThumbnailDecoders - 1 + kThumbnailsReadAhead));
  EXPECT_EQ(job.Finished()->outcome, JobOutcome::Stopped) << "ended with its owner";
  // The thumbnail state is held in the node's flags under kThumbStateMask, shifted down by 7 bits.
  auto state = [&](uint32_t id) { return (results.ResolveNode({4, id})->flags & FileNode::kThumbStateMask) >> 7; };
  EXPECT_EQ(state(6), static_cast<uint32_t>(ThumbState::Ready));
  EXPECT_EQ(state(7), static_cast<uint32_t>(ThumbState::None));
}

// Thumbnails are decoded on two threads at once while the next files are
// read, and a preview asked for while every decoder is busy is served.
TEST_F(PreviewTest, ThumbnailsDecodeSideBySideAndPreviewsGoOn) {
  // Six pictures with ids 6 to 11 and start sectors 10 to 15, each 100 bytes long.
  std::vector<FileRow> rows;
  for (uint32_t i = 0; i < 6; ++i) rows.push_back({5, "p" + std::to_string(i) + ".jpg", NodeKind::File, 10 + i, 100});
  AddCatalogue(rows);
  std::mutex lock;
  std::condition_variable changed;
  size_t inside = 0;
  size_t most = 0;
  bool open = false;
  PreviewRenderers renderers;
  // Each build counts itself in, records the highest count seen, wakes the test, and then waits up
  // to 20 seconds for open before it counts itself out.
  renderers.buildThumbnail = [&](NodeRef, std::span<const uint8_t>, TypeId) {
    std::unique_lock hold(lock);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait_for(hold, std::chrono::seconds(20), [&] { return open; });
    --inside;
    return true;
  };
  PreviewWorker worker(results, renderers);
  Previews previews(worker);
  for (uint32_t id = 6; id < 12; ++id) worker.Request({PreviewRequest::Kind::Thumbnail, {4, id}, 100, 46});
  // The preview is asked for after all six thumbnails, so it is served while the decoders are
  // blocked.
  worker.Request(Request(6, 100));
  {
    std::unique_lock hold(lock);
    // All kThumbnailDecoders are inside a build at once, which shows that the decoding runs side
    // by side.
    EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return inside == kThumbnailDecoders; }));
  }
  EXPECT_EQ(previews.WaitFor(1).ref, (NodeRef{4, 6})) << "served while the decoders are busy";
  {
    std::lock_guard hold(lock);
    // The count never went past the number of decoders.
    EXPECT_EQ(most, kThumbnailDecoders);
    // open is set under the lock and then announced with notify_all, so no waiting build misses
    // it.
    open = true;
  }
  changed.notify_all();
  auto state = [&](uint32_t id) { return (results.ResolveNode({4, id})->flags & FileNode::kThumbStateMask) >> 7; };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Node 11 is requested last. Once it is Ready, the loop below checks every node, with the same
  // 20-second limit.
  while (state(11) != static_cast<uint32_t>(ThumbState::Ready) && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  for (uint32_t id = 6; id < 12; ++id) EXPECT_EQ(state(id), static_cast<uint32_t>(ThumbState::Ready)) << id;
}

}  // namespace
}  // namespace vorsa
