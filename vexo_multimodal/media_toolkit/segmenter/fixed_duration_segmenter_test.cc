/*
 * Tests the fixed-duration segmenter through a registry, using a test clip backend. Each test gets
 * a fresh registry in which TestClipper is the default "gstreamer" member of the
 * VideoClipProcessor family, so the segmenter's nested clipper resolves to it. A global
 * `clip_log`, cleared per test, records what that backend saw. The tests cover window planning,
 * output names and metadata, reuse of one clipper, audio pass-through, invalid windows and
 * construction errors.
 */
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"
#include "vexo_multimodal/media_toolkit/segmenter.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::attachment;
using testing::run;
using Windows = std::vector<VideoClipProcessor::Window>;

// What the test clip backend saw, shared by every instance.
struct ClipLog {
  // Incremented in TestClipper's constructor. A count of 0 means no clipper was built; a count of
  // 1 means one instance was reused.
  int constructed = 0;
  // The window lists accepted by set_windows, in call order. A refused window is never recorded.
  std::vector<Windows> windows_set;
  // The windows each `_process` call actually used, one entry per clip produced.
  std::vector<Windows> windows_used;
  // The address of the instance behind each `_process` call; comparing the addresses shows whether
  // one clipper served every call.
  std::vector<const void*> processors;
};
// Global, so every TestClipper instance, including those the registry builds, writes to the same
// log; the fixture resets it.
ClipLog clip_log;

// A clip backend that reads its windows at the start of `process` and
// returns an MP4 clip naming them; a negative start is refused as the
// GStreamer backend refuses it.
class TestClipper : public VideoClipProcessor {
 public:
  // Counts constructions so tests can tell whether the segmenter built a clipper at all.
  TestClipper() : MediaToolkit("TestClipper", VideoClipProcessor::SUPPORTED_MIMETYPES()) {
    ++clip_log.constructed;
  }
  static std::shared_ptr<TestClipper> from_kwargs(const vexo::Kwargs&) {
    return std::make_shared<TestClipper>();
  }
  // Only the first window's start is checked. A negative start throws ComponentConfigError before
  // anything is stored, and an empty list throws from `at`.
  void set_windows(Windows windows) override {
    if (windows.at(0).first < 0) {
      throw mm::ComponentConfigError(
          {.component = "Video clipping",
           .parameter = "default_windows",
           .next_step = "Check the GstVideoClipConfig options: window timestamps must be finite "
                        "and nonnegative."});
    }
    clip_log.windows_set.push_back(windows);
    windows_ = std::move(windows);
  }

 protected:
  // Records its windows and its own address, then returns an MP4 whose bytes are "clip of " plus
  // the input's bytes and whose metadata holds the source filename. Tests use that metadata to
  // tell clip metadata from plan metadata.
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override {
    clip_log.windows_used.push_back(windows_);
    clip_log.processors.push_back(this);
    auto source = single_attachment(input);
    auto clip = std::make_shared<Attachment>();
    clip->data = vexo::Bytes("clip of " + source->data.data);
    clip->filename = "clip.mp4";
    clip->mime_type = "video/mp4";
    clip->extension = "mp4";
    clip->url = "memory://clip";
    clip->metadata = vexo::Map{{"source_filename", source->filename}};
    co_return clip;
  }

 private:
  Windows windows_;
};

class FixedDurationSegmenterTest : public ::testing::Test {
 protected:
  FixedDurationSegmenterTest() {
    // Reset first, because clip_log outlives each test.
    clip_log = {};
    // Registration order: the backend-selection base, then the clip family, then the test backend,
    // then the segmenter classes.
    backend_selectable_processor::register_classes(registry);
    registry.define(describe<VideoClipProcessor, BackendSelectableProcessor>(
        "VideoClipProcessor", VIDEO_CLIP_PROCESSOR_MODULE));
    MediaToolkitClass clipper = describe<TestClipper, VideoClipProcessor>("TestClipper", "tests");
    // Marked as the gstreamer backend and as the default, so a build with no backend selects
    // TestClipper.
    clipper.BACKEND = "gstreamer";
    clipper.IS_DEFAULT = true;
    registry.define(std::move(clipper));
    segmenter::register_classes(registry);
  }

  // Builds by class name with no backend, as a configuration would, then casts back to reach the
  // typed accessors.
  std::shared_ptr<FixedDurationSegmenter> segmenter(vexo::List durations, double start = 0.0) {
    return std::dynamic_pointer_cast<FixedDurationSegmenter>(MediaToolkit::build(
        registry, "FixedDurationSegmenter", {},
        {{"segment_durations", std::move(durations)}, {"start_time", start}}));
  }
  // Unwraps the list that a segmenter's process returns; std::get throws bad_variant_access if the
  // value holds a single attachment.
  static std::vector<AttachmentPtr> parts(const MediaValue& value) {
    return std::get<std::vector<AttachmentPtr>>(value);
  }

  MediaToolkitRegistry registry;
};

TEST_F(FixedDurationSegmenterTest, ClipsEachWindowWithOneCachedClipper) {
  auto s = segmenter({10, 10, 5});
  auto lecture = attachment("video/mp4", "lecture.mp4", "mp4");
  auto out = parts(run(s->process(lecture)));
  ASSERT_EQ(out.size(), 3u);
  // {10, 10, 5} from start 0 gives the windows 0-10, 10-20 and 20-25, and each reaches the clipper
  // alone.
  const std::pair<double, double> expected[] = {{0.0, 10.0}, {10.0, 20.0}, {20.0, 25.0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i]->filename, "lecture_segment_" + std::to_string(i) + ".mp4");
    EXPECT_EQ(out[i]->metadata.at("start_time"), vexo::Value(expected[i].first));
    EXPECT_EQ(out[i]->metadata.at("end_time"), vexo::Value(expected[i].second));
    // The plan's complete field mapping, not the clip's metadata.
    EXPECT_TRUE(out[i]->metadata.contains("keyframes"));
    EXPECT_FALSE(out[i]->metadata.contains("source_filename"));
    // The bytes are the clip's, derived from the input's bytes.
    EXPECT_EQ(out[i]->data.data, "clip of media bytes");
    EXPECT_EQ(out[i]->url, std::optional<std::string>("memory://clip"));
    EXPECT_EQ(clip_log.windows_used[i], (Windows{expected[i]}));  // one window at a time
  }
  // A second video goes to the same clipper.
  run(s->process(attachment("video/webm", "recordings/day1.mkv", "mkv")));
  // Three windows for the first video and three for the second, yet only one construction: the
  // segmenter keeps and reuses its clipper.
  EXPECT_EQ(clip_log.constructed, 1);
  EXPECT_EQ(clip_log.processors.front(), clip_log.processors.back());
  EXPECT_EQ(s->list_processors(), (std::vector<std::string>{"VideoClipProcessor"}));
}

TEST_F(FixedDurationSegmenterTest, NamesKeepTheInputsStemAndSuffix) {
  struct Case {
    const char* filename;
    const char* extension;
    const char* first_name;
  };
  // The fallback applies only to an empty filename. "clip" has no suffix and gives
  // "clip_segment_0"; an empty name takes "media" plus the extension, or ".bin". "talk.final.mp4"
  // shows that only the last suffix is split off.
  const Case cases[] = {
      {"recordings/day1.mkv", "mkv", "day1_segment_0.mkv"},  // the clip is MP4, the name keeps .mkv
      {"talk.final.mp4", "mp4", "talk.final_segment_0.mp4"},
      {"clip", "", "clip_segment_0"},
      {"", "mov", "media_segment_0.mov"},
      {"", "", "media_segment_0.bin"},
  };
  auto s = segmenter({1, 1});
  for (const Case& c : cases) {
    auto out = parts(run(s->process(attachment("video/mp4", c.filename, c.extension))));
    EXPECT_EQ(out[0]->filename, c.first_name);
    // The MIME type is always the clip's video/mp4, whatever the input's name.
    EXPECT_EQ(out[0]->mime_type, "video/mp4");
  }
}

TEST_F(FixedDurationSegmenterTest, PlansWithoutClipping) {
  // {1, 1} from 2.5 plans the windows (2.5, 3.5) and (3.5, 4.5).
  auto s = segmenter({1, 1}, 2.5);
  auto plans = run(s->segment(attachment("video/mp4")));
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].start_time, 2.5);
  EXPECT_EQ(plans[1].start_time, 3.5);
  EXPECT_EQ(plans[1].end_time, 4.5);
  // Windows are not clamped to the video; a negative start is planned as it
  // is and fails only when the clipper is configured.
  auto negative = segmenter({5, 500}, -1.0);
  // The windows are (-1, 4) and (4, 504); the second end is -1 + 5 + 500.
  EXPECT_EQ(run(negative->segment(attachment("video/mp4")))[1].end_time, 504.0);
  // Planning alone never asks for a clipper.
  EXPECT_EQ(clip_log.constructed, 0);
  // process builds the clipper, whose set_windows refuses the -1 start; that error reaches the
  // caller unchanged.
  EXPECT_THROW(run(negative->process(attachment("video/mp4"))), mm::ComponentConfigError);
}

TEST_F(FixedDurationSegmenterTest, AudioIsNotClippedButNamedPerSegment) {
  auto s = segmenter({2, 3});
  auto song = attachment("audio/mpeg", "song.mp3", "mp3");
  // Captures the segmenter's log so the audio errors can be counted.
  vexo_testing::ScopedLogCapture capture(s->logger);
  auto out = parts(run(s->process(song)));
  ASSERT_EQ(out.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Every segment carries the whole input's bytes; only the name and the metadata differ from
    // one segment to the next.
    EXPECT_EQ(out[i]->data, song->data);
    EXPECT_EQ(out[i]->mime_type, "audio/mpeg");
    EXPECT_EQ(out[i]->filename, "song_segment_" + std::to_string(i) + ".mp3");
  }
  // The plan metadata still reflects each window: the second window starts at 2.0.
  EXPECT_EQ(out[1]->metadata.at("start_time"), vexo::Value(2.0));
  const std::string line =
      "FixedDurationSegmenter does not yet support audio attachments (mime_type='audio/mpeg'). A "
      "GstAudioClipProcessor is needed to clip audio streams. Returning unclipped attachment.";
  // One identical error line per segment, so two lines for two windows.
  EXPECT_EQ(capture.handler().messages(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(clip_log.constructed, 0);
  // The audio branch never asks for the clipper.
  EXPECT_TRUE(s->list_processors().empty());
}

TEST_F(FixedDurationSegmenterTest, BadWindowsReturnTheInputItself) {
  auto s = segmenter({1});
  auto video = attachment("video/mp4");
  vexo_testing::ScopedLogCapture capture(s->logger);
  const std::string missing_prefix = "Segment is missing start_time or end_time. Using defaults.";

  // When start equals end, one error line is logged and the very input pointer comes back.
  EXPECT_EQ(run(s->materialize(video, Segment{.start_time = 3.0, .end_time = 3.0})), video);
  EXPECT_EQ(capture.handler().messages(),
            (std::vector<std::string>{"Invalid segment boundaries: end_time (3.0) <= start_time "
                                      "(3.0). Skipping materialization and returning unclipped "
                                      "attachment."}));
  capture.handler().clear();

  // With only a start, the missing end takes the start's value, so a warning is logged first and
  // the boundary error second.
  EXPECT_EQ(run(s->materialize(video, Segment{.start_time = 12.5})), video);
  auto messages = capture.handler().messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind(missing_prefix + " Segment: VideoSegment(start_time=12.5, end_time=None", 0), 0u)
      << messages[0];
  EXPECT_NE(messages[1].find("end_time (12.5) <= start_time (12.5)"), std::string::npos)
      << messages[1];
  EXPECT_EQ(clip_log.constructed, 0);
  capture.handler().clear();

  // Without a start, the window starts at 0.0.
  auto clip = run(s->materialize(video, Segment{.end_time = 4.0}, 7));
  EXPECT_EQ(clip->filename, "clip_segment_7.mp4");
  EXPECT_EQ(clip_log.windows_used.back(), (Windows{{0.0, 4.0}}));
  // The window sent is (0.0, 4.0), which is valid, so only the missing-bound warning is logged.
  EXPECT_EQ(capture.handler().messages().size(), 1u);
}

TEST_F(FixedDurationSegmenterTest, ConstructionChecksTheDurations) {
  struct Case {
    std::vector<double> durations;
    const char* message;
  };
  const Case cases[] = {
      {{}, "segment_durations must not be empty"},
      {{1, 0, 2}, "All segment durations must be greater than 0"},
      {{1, 2, -3}, "All segment durations must be greater than 0"},
  };
  for (const Case& c : cases) {
    try {
      // Direct construction checks the list; an empty list is reported before any entry is looked
      // at.
      FixedDurationSegmenter s(c.durations);
      FAIL() << c.message;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    // An unknown keyword is refused with Python's wording.
    MediaToolkit::build(registry, "FixedDurationSegmenter", {}, {{"segment_durations", vexo::List{1}}, {"fps", 2}});
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "FixedDurationSegmenter.__init__() got an unexpected keyword argument 'fps'");
  }
  try {
    // With no keywords at all, the required list is reported missing.
    MediaToolkit::build(registry, "FixedDurationSegmenter");
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "FixedDurationSegmenter.__init__() missing 1 required positional argument: "
                 "'segment_durations'");
  }
  // The parameter order comes from the options table.
  EXPECT_EQ(registry.find("FixedDurationSegmenter")->init_spec->named_parameters(),
            (std::vector<std::string>{"segment_durations", "start_time"}));
  // A backend given to the build routes the nested clipper.
  auto routed = MediaToolkit::build(registry, "FixedDurationSegmenter", "gstreamer",
                                    {{"segment_durations", vexo::List{1}}});
  // The backend given to build is kept on the segmenter.
  EXPECT_EQ(std::dynamic_pointer_cast<FixedDurationSegmenter>(routed)->backend,
            std::optional<std::string>("gstreamer"));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
