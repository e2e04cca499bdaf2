/*
 * ProcessorChain forwards each call to its processors in the order they were given, with the chunk
 * and status unchanged, so each processor sees the same chunk. EndScan alone runs from the last
 * processor to the first.
 */
#include "scan/chunk_processor.h"

namespace vorsa {

void ProcessorChain::BeginScan(const ScanContext& scan, DeepScanStatus& status) {
  for (ChunkProcessor* processor : processors_) processor->BeginScan(scan, status);
}

void ProcessorChain::StartChunk(const ChunkData& chunk) {
  for (ChunkProcessor* processor : processors_) processor->StartChunk(chunk);
}

void ProcessorChain::ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) {
  for (ChunkProcessor* processor : processors_) processor->ProcessChunk(chunk, status);
}

void ProcessorChain::EndScan(bool stopped, DeepScanStatus& status) {
  for (auto processor = processors_.rbegin(); processor != processors_.rend(); ++processor)
    (*processor)->EndScan(stopped, status);
}

}  // namespace vorsa
