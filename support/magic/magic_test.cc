/*
 * Checks libmagic sniffing on four small buffers with known answers and the fixed
 * MIME-to-extension table. It also checks that eight concurrent threads, each with its own handle,
 * give the expected types.
 */
#include "support/magic/magic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
  std::string bytes;
  std::string mime;
  std::optional<std::string> extension;
};

// Built once on first call. The explicit lengths keep the embedded NUL bytes.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13), "image/gif", "gif"},
      {"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application/pdf", "pdf"},
      {"hello world\n", "text/plain", std::nullopt},
      {std::string("\x00\x01\x02\x03\xff\xfe", 6), "application/octet-stream", std::nullopt},
  };
  return kCases;
}

TEST(MagicTest, DetectsTypeAndExtensionFromContent) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(vexo::magic::mime_type_of(c.bytes), c.mime);
    EXPECT_EQ(vexo::magic::extension_of(c.bytes), c.extension);
  }
}

TEST(MagicTest, KnowsExtensionsOfCommonTypes) {
  EXPECT_EQ(vexo::magic::extension_for_mime_type("audio/mpeg"), "mp3");
  EXPECT_EQ(vexo::magic::extension_for_mime_type("text/plain"), "txt");
  EXPECT_EQ(vexo::magic::extension_for_mime_type("application/x-unheard-of"), std::nullopt);
}

TEST(MagicTest, ThreadsGetTheSameAnswersConcurrently) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 50; ++i) {
        // (t + i) % size rotates through the cases, so the threads query different formats at the
        // same moment.
        const Case& c = cases()[(t + i) % cases().size()];
        // Each thread counts into its own slot, so no locking is needed. The joins make the counts
        // visible before they are checked.
        if (vexo::magic::mime_type_of(c.bytes) != c.mime) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
