// Which video reassembly a front end's scan runs.
#pragma once

namespace vorsa {

// The fragment-only modes: a scan that reassembles MP4/QuickTime videos
// (`Movies`) or transport streams (`Streams`) and does nothing else.
enum class VideoOnly { None, Movies, Streams };

// Which video reassembly a scan runs: beside the file scan (as the
// configuration's switches say, unless `beside` turns it off), or alone.
struct VideoChoice {
  bool beside = true;
  VideoOnly only = VideoOnly::None;
};

}  // namespace vorsa
