// Every reader of a caller's local path against the inputs that used to hang
// it, fill memory or read another file: each ends in its result or its error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/errors/errors.h"
#include "support/media_download/media_download.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/fifo_writer.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/media_utils.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"
#if VEXO_WITH_AUDIO
#include "testing/audio_fixtures.h"
#endif

namespace vexo_multimodal::utils {
namespace {

namespace fs = std::filesystem;

// The cap of every case but the one past it: small enough that an endless
// device ends quickly, larger than every file read here.
constexpr std::size_t kSmallCap = 1024 * 1024;

// An image padded past any pipe buffer, for the readers of images.
std::string padded_png() { return testing::png_bytes().data + std::string(100 * 1024, '\0'); }

// What a read gave: "content" (the file's own bytes), "empty", "nothing"
// (the audio reader's "not an audio file"), "other bytes", or the type name
// of the error raised.
using Reader = std::function<std::string(const std::string& path, const std::string& content)>;

std::string bytes_outcome(const std::string& got, const std::string& content) {
  if (got.empty()) return "empty";
  return got == content ? "content" : "other bytes";
}

std::string outcome_of(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return vexo::exception_type_name(e);
  }
}

struct ReaderCase {
  const char* name;
  // The content a good read returns; empty: the reader cannot run here.
  std::function<std::string()> content;
  Reader read;
};

const ReaderCase kReaders[] = {
    {"from_path", padded_png,
     [](const std::string& path, const std::string& content) {
       return outcome_of([&] { return bytes_outcome(vexo_inference::Attachment::from_path(path)->data.data, content); });
     }},
    {"get_media_binary", padded_png,
     [](const std::string& path, const std::string& content) {
       return outcome_of([&] {
         return bytes_outcome(testing::run(get_media_binary(vexo::Value(path))).first.data, content);
       });
     }},
    {"audio_reader",
     [] {
#if VEXO_WITH_AUDIO
       return vexo_testing::make_audio({.frames = 48000}).data;  // 96 kB of WAV
#else
       return std::string();
#endif
     },
     [](const std::string& path, const std::string& content) {
       return outcome_of([&] {
         const MaybeAudio got = get_audio_from_file_path(path);
         return got ? bytes_outcome(got->data, content) : std::string("nothing");
       });
     }},
};

enum class Input { normal_file, past_cap, dev_zero, fifo_without_writer, fifo_with_writer, embedded_nul, terminal };

struct InputCase {
  const char* name;
  Input input;
  // The outcome of each reader, in the order of kReaders.
  std::array<const char*, 3> expected;
};

const InputCase kInputs[] = {
    {"normal_file", Input::normal_file, {"content", "content", "content"}},
    {"file_one_byte_past_the_cap", Input::past_cap, {"OSError", "MediaSourceReadError", "nothing"}},
    {"dev_zero", Input::dev_zero, {"OSError", "MediaSourceReadError", "nothing"}},
    // No writer: the open does not wait, and the read finds the end at once.
    {"fifo_without_writer", Input::fifo_without_writer, {"empty", "MediaInputInvalidError", "nothing"}},
    // The audio reader reads regular files only.
    {"fifo_with_writer", Input::fifo_with_writer, {"content", "content", "nothing"}},
    // "<file>\0.png": the file before the NUL must not be read.
    {"embedded_nul", Input::embedded_nul, {"ValueError", "MediaSourceReadError", "nothing"}},
    // A terminal nobody types on: the read ends at once instead of waiting.
    {"terminal_without_input", Input::terminal, {"OSError", "MediaSourceReadError", "nothing"}},
};

struct CapScope {
  explicit CapScope(std::size_t bytes) : saved(vexo::media_download::set_max_download_bytes(bytes)) {}
  ~CapScope() { vexo::media_download::set_max_download_bytes(saved); }
  std::size_t saved;
};

// A pseudo-terminal; its other side is the path readers open.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    if (const char* name = ::ptsname(master_)) path_ = name;
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

class LocalFileReadersTest : public ::testing::TestWithParam<std::tuple<InputCase, std::size_t>> {};

TEST_P(LocalFileReadersTest, EndsInItsResultOrError) {
  const auto& [input, reader_index] = GetParam();
  const ReaderCase& reader = kReaders[reader_index];
  const std::string content = reader.content();
  if (content.empty()) GTEST_SKIP() << reader.name << " needs the audio build (VEXO_WITH_AUDIO off)";

  const auto dir = vexo::tempfiles::TempDir::create("vexo-local-read-");
  const fs::path file = dir.write_file("media.bin", content);
  const fs::path fifo = dir.path() / "media.fifo";
  CapScope cap(input.input == Input::past_cap ? content.size() - 1 : kSmallCap);

  std::string path = file.string();
  std::optional<vexo::testing::FifoWriter> writer;
  std::optional<Terminal> terminal;
  switch (input.input) {
    case Input::normal_file:
    case Input::past_cap: break;
    case Input::dev_zero: path = "/dev/zero"; break;
    case Input::fifo_without_writer:
    case Input::fifo_with_writer:
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
      path = fifo.string();
      if (input.input == Input::fifo_with_writer) {
        writer.emplace(fifo, content);
        ASSERT_TRUE(writer->started());
      }
      break;
    case Input::embedded_nul: path = file.string() + std::string("\0.png", 5); break;
    case Input::terminal:
      terminal.emplace();
      if (terminal->path().empty()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
      path = terminal->path();
      break;
  }
  EXPECT_EQ(reader.read(path, content), input.expected[reader_index]);
}

INSTANTIATE_TEST_SUITE_P(
    EveryReaderAndInput, LocalFileReadersTest,
    ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::Range<std::size_t>(0, std::size(kReaders))),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + kReaders[std::get<1>(info.param)].name;
    });

}  // namespace
}  // namespace vexo_multimodal::utils
