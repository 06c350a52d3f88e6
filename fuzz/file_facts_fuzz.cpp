// readFileFacts, morbex-host's own reading of a file's tags, first frames and encoder header,
// on the input written to a file; every fact it gives must lie inside the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/file_facts.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUpScratchFile("file_facts_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::writeScratchFile(data, size)) return 0;
  morbex::host::FileFacts facts;
  std::string error;
  if (!morbex::host::readFileFacts(fuzz::scratchPath(), &facts, &error)) return 0;
  if (facts.fileSize != size || facts.audioBytes > size) std::abort();
  if (facts.found && facts.firstFrameOffset >= size) std::abort();
  for (const morbex::host::PictureFacts& picture : facts.pictures) {
    if (picture.bytes > size) std::abort();
  }
  return 0;
}
