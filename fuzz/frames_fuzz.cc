// serve's standard input as a whole byte stream: every frame is read in turn, and the first is
// decoded as a start request. Nothing may crash, hang or allocate without bound.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "serve/frames.h"
#include "serve/start_request.h"

using namespace quillmor_speech;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("stdin", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  // As serve reads: the first frame's payload and audio payloads are held, the others skipped.
  std::size_t consumed = 0;
  bool first = true;
  while (std::optional<FrameHeader> header = readFrameHeader(fd)) {
    consumed += 5 + std::size_t{header->length};
    const bool held = first || header->type == static_cast<std::uint8_t>(FrameType::audio);
    std::optional<Bytes> payload;
    if (held) {
      payload = readFramePayload(fd, *header);
      if (!payload) break;
      if (payload->size() != header->length) std::abort();
    } else if (!skipFramePayload(fd, *header)) {
      break;
    }
    if (consumed > size) std::abort();  // a frame cannot hold more than the stream
    if (first) {
      std::optional<StartRequest> request = decodeStartRequest(*payload);
      if (request && payload->empty()) std::abort();  // an empty payload is never valid
      // JSON text never holds a NUL byte, before, inside or after the object.
      if (request && std::find(payload->begin(), payload->end(), 0) != payload->end()) {
        std::abort();
      }
      first = false;
    }
    if (header->type == static_cast<std::uint8_t>(FrameType::end)) break;
  }
  close(fd);
  return 0;
}
