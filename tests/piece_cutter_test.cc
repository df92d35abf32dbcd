// The piece cutter: fixed-size pieces out of buffers of any size.
#include "streaming/piece_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillmor_speech {
namespace {

// Each buffer size must give the same pieces, so the cut cannot depend on where one buffer ends
// and the next begins.
TEST(PieceCutter, PiecesAreTheSameWhateverTheBufferSizes) {
  std::vector<std::int16_t> samples(10000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
  // Buffer sizes below, at and above the piece size of 800, and one of all 10000 samples, so
  // pieces are made across buffer boundaries and inside one buffer.
  for (std::size_t buffer : {1u, 80u, 799u, 800u, 3000u, 10000u}) {
    PieceCutter cutter(800);
    std::vector<std::int16_t> seen;
    int pieces = 0;
    for (std::size_t at = 0; at < samples.size(); at += buffer) {
      const std::size_t n = std::min(buffer, samples.size() - at);
      cutter.append(std::span(samples.data() + at, n), [&](std::span<std::int16_t> piece) {
        EXPECT_EQ(piece.size(), 800u);
        seen.insert(seen.end(), piece.begin(), piece.end());
        ++pieces;
      });
    }
    // 10000 samples make 12 full pieces of 800 (9600 samples) whatever the buffer size; the 400
    // left over are held back from the callback until takeRest.
    EXPECT_EQ(pieces, 12) << buffer;
    const std::vector<std::int16_t> rest = cutter.takeRest();
    EXPECT_EQ(rest.size(), 400u) << buffer;
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, samples) << buffer;
    // takeRest hands its samples over: a second call finds nothing left.
    EXPECT_TRUE(cutter.takeRest().empty());
  }
}

}  // namespace
}  // namespace quillmor_speech
