/*
 * Checks the audio extraction family's own validation through Recorder, a minimal backend that
 * keeps every input reaching _process and reports gstreamer as its backend name. One test feeds
 * accepted shapes and counts what got through. Another feeds one refused item at a time behind a
 * good video, and checks the error type, its diagnostics and that nothing reached _process. The
 * last test looks the family up in the shared registry.
 */
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::attachment;
using testing::run;

// A backend that records what reaches `_process`.
class Recorder : public AudioExtractionProcessor {
 public:
  // Passing the family patterns makes is_supported work from the family's video patterns.
  Recorder() : MediaToolkit("Recorder", AudioExtractionProcessor::SUPPORTED_MIMETYPES()) {}
  std::vector<MediaValue> seen;

 protected:
  // This value is expected as the backend key in every error's diagnostics below.
  std::string backend_name() const override { return "gstreamer"; }
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override {
    seen.push_back(input);
    co_return input;
  }
};

TEST(AudioExtractionFamily, PassesVideosAndAudioThroughAsGiven) {
  Recorder p;
  auto video = attachment("video/mp4");
  // A single attachment in gives the same pointer back, so validation neither wraps nor replaces
  // it.
  EXPECT_EQ(single_attachment(run(p.process(video))), video);  // not a list of one
  auto silent_mp3 = attachment("audio/mpeg");
  silent_mp3->data = vexo::Bytes(std::string());
  // An audio item with no bytes is accepted, because audio items skip the byte check.
  run(p.process(std::vector<AttachmentPtr>{video, silent_mp3}));  // audio is not checked
  // An empty list holds no item to refuse, so it still reaches _process.
  run(p.process(std::vector<AttachmentPtr>{}));
  ASSERT_EQ(p.seen.size(), 3u);
  EXPECT_EQ(attachment_list(p.seen[1]).size(), 2u);
  // The empty list arrives as a list rather than being turned into a single value.
  EXPECT_TRUE(std::holds_alternative<std::vector<AttachmentPtr>>(p.seen[2]));
}

TEST(AudioExtractionFamily, RefusesBadItemsBeforeAnyWork) {
  auto empty_video = attachment("video/mp4");
  empty_video->data = vexo::Bytes(std::string());
  // Each case pairs a refused item with the error class and the ValueError text expected in its
  // diagnostics; Audio/mpeg shows that the audio prefix test is case-sensitive.
  struct Case {
    AttachmentPtr item;
    std::string error_type;
    std::string original_message;
  } cases[] = {
      {nullptr, "MediaInputInvalidError",
       "Audio extraction requires a video attachment with a declared MIME type."},
      {attachment(""), "MediaInputInvalidError",
       "Audio extraction requires a video attachment with a declared MIME type."},
      {attachment("Audio/mpeg"), "MediaInputUnsupportedError",
       "Audio extraction does not support MIME type 'Audio/mpeg'."},
      {attachment("image/png"), "MediaInputUnsupportedError",
       "Audio extraction does not support MIME type 'image/png'."},
      {empty_video, "MediaInputInvalidError", "Audio extraction requires non-empty video bytes."},
  };
  for (const Case& c : cases) {
    Recorder p;
    try {
      // The good video comes first, so each refusal shows that every item is checked, not only the
      // first.
      run(p.process(std::vector<AttachmentPtr>{attachment("video/mp4"), c.item}));
      // Reached only if nothing was thrown; the message names the case that slipped through.
      ADD_FAILURE() << c.original_message;
    } catch (const mm::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.error_type);
      EXPECT_EQ(e.debug_info.at("original_message"), vexo::Value(c.original_message));
      EXPECT_EQ(e.debug_info.at("error_type"), vexo::Value("ValueError"));
      for (auto [key, value] : {std::pair{"operation", "media_toolkit.process"},
                                {"stage", "validate"}, {"modality", "video"},
                                {"backend", "gstreamer"}, {"component", "Recorder"}}) {
        // Every error carries the full validate context, including the component name taken from
        // the Recorder.
        EXPECT_EQ(e.debug_info.at(key), vexo::Value(value)) << key;
      }
    }
    // The Recorder is fresh for each case, so an empty list shows that the refusal came before
    // _process for this item.
    EXPECT_TRUE(p.seen.empty());
  }
}

TEST(AudioExtractionFamily, IsRegisteredAsAFamily) {
  const MediaToolkitRegistry& registry = MediaToolkit::registry();
  const MediaToolkitClass* family = registry.find("AudioExtractionProcessor");
  ASSERT_NE(family, nullptr);
  // The family must be described as abstract and must be recognised by is_family_base as a family
  // base in the shared registry.
  EXPECT_TRUE(family->abstract);
  EXPECT_TRUE(BackendSelectableProcessor::is_family_base(registry, *family));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
