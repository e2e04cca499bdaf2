/*
 * Names video hit kinds for hit-store listings, and finds a transport-stream run's stream by
 * identifier so the counters of the four saved identifiers can be written out.
 */
#include "video/video_hits.h"

namespace vorsa {

const char* VideoHitKindName(uint8_t kind) {
  switch (kind) {
    case kVideoFtyp: return "VIDEO_FTYP";
    case kVideoMoov: return "VIDEO_MOOV";
    case kVideoMdat: return "VIDEO_MDAT";
    case kVideoSampleChains: return "VIDEO_SAMPLESIZE";
    case kVideoSample20: return "VIDEO_SAMPLE20";
    case kVideoSample02: return "VIDEO_SAMPLE02";
    case kVideoSample01: return "VIDEO_SAMPLE01";
    case kVideoMtsHead: return "VIDEO_MTS_HEAD";
    case kVideoMtsPart: return "VIDEO_MTS_PART";
    case kVideoSampleNal: return "VIDEO_SAMPLENAL";
    // Any kind outside 200..209 gets an empty name.
    default: return "";
  }
}

// Linear search in the order met; the first match wins, null if absent.
const MtsStream* MtsRun::Stream(uint16_t pid) const {
  for (const MtsStream& stream : streams)
    if (stream.pid == pid) return &stream;
  return nullptr;
}

int32_t MtsRun::SavedCounter(size_t slot, bool last) const {
  // A slot past the four saved identifiers reads as not met.
  if (slot >= kSavedPids.size()) return -1;
  const MtsStream* stream = Stream(kSavedPids[slot]);
  if (!stream) return -1;
  // The int32 return holds every uint8 counter and still leaves -1 for absent; slot 1 reads
  // identifier 0x1011.
  return last ? stream->lastCounter : stream->firstCounter;
}

}  // namespace vorsa
