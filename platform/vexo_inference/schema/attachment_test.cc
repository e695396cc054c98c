#include "platform/vexo_inference/schema/attachment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/vexo_core/exceptions.h"

namespace {

using vexo_inference::Attachment;

const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);

TEST(AttachmentTest, FromBytesSniffsTypeAndExtension) {
  struct Case {
    std::string bytes;
    std::string filename;
    std::string mime_type;
    std::string extension;
  } cases[] = {
      {kGif, "cat.gif", "image/gif", "gif"},
      {"plain words\n", "", "text/plain", "txt"},
      {std::string("\x00\x01\x02\xff", 4), "", "application/octet-stream", "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime_type);
    auto a = Attachment::from_bytes(vexo::Bytes(c.bytes), c.filename, vexo::Map{{"k", 1}});
    EXPECT_EQ(a->mime_type, c.mime_type);
    EXPECT_EQ(a->extension, c.extension);
    EXPECT_EQ(a->data.data, c.bytes);
    EXPECT_EQ(a->metadata, (vexo::Map{{"k", 1}}));
    if (c.filename.empty()) {
      // A generated name: eight hexadecimal digits of a content hash.
      EXPECT_EQ(a->filename.size(), 9 + c.extension.size()) << a->filename;
      EXPECT_EQ(a->filename.substr(8), "." + c.extension);
      EXPECT_EQ(Attachment::from_bytes(vexo::Bytes(c.bytes))->filename, a->filename);
    } else {
      EXPECT_EQ(a->filename, c.filename);
    }
  }
}

TEST(AttachmentTest, FromPathReadsTheFileOrRaisesTheOsErrorKind) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("attachment_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "pixel.gif";
  std::ofstream(file, std::ios::binary) << kGif;
  auto a = Attachment::from_path(file.string());
  EXPECT_EQ(a->filename, "pixel.gif");
  EXPECT_EQ(a->mime_type, "image/gif");
  EXPECT_THROW(Attachment::from_path((dir / "missing.gif").string()), vexo_core::FileNotFoundError);
  EXPECT_THROW(Attachment::from_path(dir.string()), vexo_core::OSError);
  std::filesystem::remove_all(dir);
}

TEST(AttachmentTest, ValueHandleKeepsIdentity) {
  auto a = Attachment::from_bytes(vexo::Bytes(kGif));
  vexo::Value v = Attachment::to_value(a);
  EXPECT_EQ(Attachment::from_value(v), a);
  EXPECT_EQ(Attachment::from_value(vexo::Value("text")), nullptr);
}

}  // namespace
