/*
 * Streams a gzip file through zlib's inflate in 64 KiB chunks, discarding the output but counting
 * it against a limit. Each pass checks cancellation and refills the input once it is used up.
 * After a member ends, the pass looks for the two magic bytes of another member before resetting
 * inflate for it. inflate checks each trailer itself, so reaching a member's end confirms its
 * CRC-32 and length.
 */
#include "platform/model_installer/gzip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/base/file_descriptor.h"
#include "platform/base/posix_error.h"

namespace quillmor_speech {

namespace {

constexpr std::size_t kChunk = 1 << 16;

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// One read of up to `count` bytes; 0 at the end, -1 on an error (errno set).
ssize_t readSome(int fd, unsigned char* into, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, into, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

Status checkGzipMembers(const std::string& file, std::uint64_t mostBytes,
                        const std::function<bool()>& cancelled) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return posixError("cannot open " + file, errno);
  z_stream stream{};
  // 16 + 15: gzip framing with the largest window; inflate then compares each trailer.
  if (inflateInit2(&stream, 16 + 15) != Z_OK) {
    return Status::noMemory("zlib could not start decompressing");
  }
  // The guard calls inflateEnd on every return once initialisation has succeeded.
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  std::vector<unsigned char> input(kChunk);
  std::vector<unsigned char> output(kChunk);
  std::uint64_t decompressed = 0;
  bool atEnd = false;           // the file is read to its end
  bool betweenMembers = false;  // a member ended; what follows decides whether another begins
  for (;;) {
    // Checked once per pass, and each pass reads at most one chunk.
    if (cancelled && cancelled()) return Status::error("cancelled");
    if (stream.avail_in == 0 && !atEnd) {
      const ssize_t n = readSome(fd.get(), input.data(), input.size());
      if (n < 0) return posixError("cannot read " + file, errno);
      atEnd = n == 0;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    if (betweenMembers) {
      // The last member ended exactly at the end of the file.
      if (stream.avail_in == 0 && atEnd) return Status::ok();
      // The input is used up but the file is not: loop back to read more.
      if (stream.avail_in == 0) continue;
      // The magic's first byte at the end of a read: the second is needed to decide.
      if (stream.avail_in == 1 && !atEnd && stream.next_in[0] == 0x1f) {
        // The lone first magic byte moves to the start so both bytes end up together; n + 1 counts
        // it. If the file then ends, one byte remains and the check below treats it as trailing
        // data.
        input[0] = 0x1f;
        const ssize_t n = readSome(fd.get(), input.data() + 1, input.size() - 1);
        if (n < 0) return posixError("cannot read " + file, errno);
        atEnd = n == 0;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(n + 1);
      }
      // Anything but 0x1f 0x8b here is trailing data and is left alone.
      if (stream.avail_in < 2 || stream.next_in[0] != 0x1f || stream.next_in[1] != 0x8b) {
        return Status::ok();
      }
      if (inflateReset(&stream) != Z_OK) return Status::error("zlib could not go on");
      betweenMembers = false;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    // The bytes this pass produced, counted before any other check so the limit covers every
    // member.
    decompressed += output.size() - stream.avail_out;
    if (decompressed > mostBytes) {
      return Status::error("it unpacks to more than " + std::to_string(mostBytes) + " bytes");
    }
    if (result == Z_STREAM_END) {
      betweenMembers = true;
      continue;
    }
    if (result == Z_DATA_ERROR) {
      return Status::error(std::string("the gzip data is damaged: ") +
                           (stream.msg != nullptr ? stream.msg : "invalid data"));
    }
    if (result == Z_MEM_ERROR) return Status::noMemory("zlib ran out of memory");
    // Z_BUF_ERROR means no progress; with the file read to its end, the member can never finish.
    // Otherwise, the loop just reads more input.
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && atEnd) {
      return Status::error("the gzip data is cut short");
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      return Status::error("zlib failed (" + std::to_string(result) + ")");
    }
  }
}

}  // namespace quillmor_speech
