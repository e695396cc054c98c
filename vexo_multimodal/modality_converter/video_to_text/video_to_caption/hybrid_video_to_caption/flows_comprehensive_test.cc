// The steps of the comprehensive flow: transcription, segmentation and the
// mapping of transcripts to chunks.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive_test_support.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using namespace testing;  // the scripted components
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace mm = vexo_multimodal::exceptions;

// Runs a callable and gives back what it threw; as<E> then reads the result.
constexpr auto failure_of = utils::testing::thrown;

// Rethrows the held exception and returns a pointer to it when it is an E. Any other type is
// swallowed and gives null, so ASSERT_TRUE(as<E>(...)) checks the exception's type.
template <class E>
const E* as(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const E& held) {
    return &held;
  } catch (...) {
  }
  return nullptr;
}

// A transcript with just text and times; every other field keeps its default, so equality checks
// compare only what is set here.
AudioTranscript said(std::string text, double start, double end) {
  return {.text = std::move(text), .start_time = start, .end_time = end};
}

// --- transcription ----------------------------------------------------------

TEST(TranscriberPromptContextTest, CleansTheFileNameByPosixRules) {
  // Only the last extension of the last path component is removed. A leading dot ('.hidden',
  // '..two') is not an extension, a dot in a directory ('dir.v2/') is ignored, a trailing dot is
  // dropped, and the empty name stays empty.
  struct Case {
    const char* filename;
    const char* clean;
  } cases[] = {{"talk.mp4", "talk"},
               {"media/clip.final.mov", "media/clip.final"},
               {".hidden", ".hidden"},
               {"video.", "video"},
               {"..two", "..two"},
               {"dir.v2/noext", "dir.v2/noext"},
               {"noext", "noext"},
               {"", ""}};
  for (const Case& c : cases) {
    Attachment a;
    a.filename = c.filename;
    // With no extra context the map holds exactly the two derived keys.
    const vexo::Map context = _build_transcriber_prompt_context(a);
    EXPECT_EQ(context, (vexo::Map{{"filename", c.filename}, {"clean_filename", c.clean}}))
        << c.filename;
  }
}

TEST(TranscriberPromptContextTest, ExtraEntriesWinWithoutTouchingTheDerivedName) {
  Attachment a;
  a.filename = "talk.mp4";
  // The extra "filename" replaces the derived one, but "clean_filename" is still computed from the
  // attachment's own name, so it stays "talk".
  const vexo::Map extra{{"filename", "override.wav"}, {"topic", "engines"}};
  EXPECT_EQ(_build_transcriber_prompt_context(a, extra),
            (vexo::Map{{"filename", "override.wav"}, {"clean_filename", "talk"}, {"topic", "engines"}}));
}

// Each test starts with a transcriber that answers one transcript and accepts a prompt context,
// and a video attachment named talk.mp4.
struct TranscribeFixture : ::testing::Test {
  CapturedContext c;
  std::shared_ptr<PromptableTranscriber> transcriber = std::make_shared<PromptableTranscriber>();
  AttachmentPtr video = attachment("video/mp4", "talk.mp4", "video bytes");

  void SetUp() override {
    transcriber->answer = {said("hello", 0, 1)};
    c.ctx.transcriber = transcriber;
  }
};

TEST_F(TranscribeFixture, NoTranscriberMeansNoTranscriptsAndNoExtractor) {
  // With no transcriber the step returns before it asks for an extractor; the factory flag stays
  // false and nothing is logged.
  c.ctx.transcriber = nullptr;
  bool asked = false;
  c.ctx.processor_factories[std::string(UTILITY_AUDIO_EXTRACTOR)] = [&]() -> MediaToolkitPtr {
    asked = true;
    return nullptr;
  };
  EXPECT_TRUE(run(_transcribe_video(c.ctx, video)).empty());
  EXPECT_FALSE(asked);
  EXPECT_TRUE(c.messages().empty());
}

// The extractor's audio bytes are what is transcribed, but the prompt context comes from the
// video's name (talk.mp4), not from the audio's name (audio_talk.mp3). The extractor is called
// once with empty kwargs.
TEST_F(TranscribeFixture, ExtractedAudioIsTranscribedWithTheVideosPromptContext) {
  auto extractor = std::make_shared<ScriptedProcessor>([](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{attachment("audio/mpeg", "audio_talk.mp3", "audio bytes")};
  });
  c.provide(UTILITY_AUDIO_EXTRACTOR, extractor);
  EXPECT_EQ(run(_transcribe_video(c.ctx, video)), transcriber->answer);
  EXPECT_THAT(transcriber->sources, ElementsAre("audio bytes"));
  ASSERT_EQ(transcriber->contexts.size(), 1u);
  EXPECT_EQ(transcriber->contexts[0],
            vexo::Value(vexo::Map{{"filename", "talk.mp4"}, {"clean_filename", "talk"}}));
  EXPECT_THAT(c.messages(), ElementsAre("Extracting audio from video for transcription."));
  ASSERT_EQ(extractor->calls.kwargs.size(), 1u);
  EXPECT_TRUE(extractor->calls.kwargs[0].empty());
}

// In every case the transcriber gets the video's own bytes, and the last log record tells why.
// Failures log at WARNING with only the exception's class name; the thrown message never appears
// in the log. The other cases log at DEBUG.
TEST_F(TranscribeFixture, VideoBytesAreKeptWhenTheExtractorCannotHelp) {
  const struct Case {
    const char* name;
    Script script;       // null: no extractor at all
    const char* logged;  // the last log line
  } cases[] = {
      {"no extractor", nullptr,
       "GstAudioExtractionProcessor not available. Transcription will proceed using original video "
       "bytes (may fail if transcriber doesn't support video containers)."},
      {"input handed back", [](const MediaValue& in, const vexo::Kwargs&) { return in; },
       "Extracting audio from video for transcription."},
      {"no audio track",
       [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
         throw mm::MediaTrackMissingError({.track = "audio"});
       },
       "Audio extraction failed (MediaTrackMissingError), falling back to original video bytes."},
      {"foreign failure",
       [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
         throw std::runtime_error("secret /path/in/message");
       },
       "Audio extraction failed (runtime_error), falling back to original video bytes."},
  };
  for (const Case& k : cases) {
    // A fresh context per case, so a processor provided or a record logged in one case never shows
    // up in the next.
    CapturedContext fresh;
    auto t = std::make_shared<PromptableTranscriber>();
    fresh.ctx.transcriber = t;
    if (k.script) {
      fresh.provide(UTILITY_AUDIO_EXTRACTOR, std::make_shared<ScriptedProcessor>(k.script));
    } else {
      // Providing null marks the extractor as unavailable, which gives the "not available" line.
      fresh.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
    }
    run(_transcribe_video(fresh.ctx, video));
    EXPECT_THAT(t->sources, ElementsAre("video bytes")) << k.name;
    const auto records = fresh.records();
    ASSERT_FALSE(records.empty()) << k.name;
    EXPECT_EQ(records.back().getMessage(), k.logged) << k.name;
    const bool warned = std::string(k.logged).starts_with("Audio extraction failed");
    EXPECT_EQ(records.back().levelname, warned ? "WARNING" : "DEBUG") << k.name;
  }
}

// Only a MIME type starting with lowercase "video/" triggers extraction. "audio/wav", "" and
// "VIDEO/MP4" are transcribed as they are, the factory is never built, and the context still comes
// from the file name ("speech.wav" gives "speech").
TEST_F(TranscribeFixture, OnlyAVideoMimeTypeIsExtracted) {
  int built = 0;
  c.ctx.processor_factories[std::string(UTILITY_AUDIO_EXTRACTOR)] = [&]() -> MediaToolkitPtr {
    ++built;
    return nullptr;
  };
  for (const char* mime : {"audio/wav", "", "VIDEO/MP4"}) {
    auto source = attachment(mime, "speech.wav", "own bytes");
    run(_transcribe_video(c.ctx, source));
    EXPECT_EQ(transcriber->sources.back(), "own bytes") << mime;
    EXPECT_EQ(transcriber->contexts.back(),
              vexo::Value(vexo::Map{{"filename", "speech.wav"}, {"clean_filename", "speech"}}));
  }
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(c.messages().empty());
}

TEST_F(TranscribeFixture, ATranscriberWithoutPromptContextIsStillAsked) {
  // This transcriber takes no prompt context; it is still asked, with the video bytes, since no
  // extractor is available.
  auto plain = std::make_shared<RecordingTranscriber>();
  plain->answer = {said("plain", 0, 2)};
  c.ctx.transcriber = plain;
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  EXPECT_EQ(run(_transcribe_video(c.ctx, video)), plain->answer);
  EXPECT_THAT(plain->sources, ElementsAre("video bytes"));
}

TEST_F(TranscribeFixture, ExtractorBuildFailuresAndCancellationPropagate) {
  // An extractor that cannot be built is not covered by the fallback: the backend error propagates
  // untranslated.
  c.ctx.processor_factories[std::string(UTILITY_AUDIO_EXTRACTOR)] = []() -> MediaToolkitPtr {
    throw mm::MediaBackendUnavailableError({.backend = "GStreamer"});
  };
  EXPECT_TRUE(as<mm::MediaBackendUnavailableError>(
      failure_of([&] { run(_transcribe_video(c.ctx, video)); })));

  c.provide(UTILITY_AUDIO_EXTRACTOR,
            std::make_shared<ScriptedProcessor>([](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
              // Cancellation from inside the extractor also propagates as the same system_error,
              // and the transcriber is never reached.
              throw std::system_error(asio::error::operation_aborted);
            }));
  const auto cancelled = failure_of([&] { run(_transcribe_video(c.ctx, video)); });
  ASSERT_TRUE(as<std::system_error>(cancelled));
  EXPECT_EQ(as<std::system_error>(cancelled)->code(), asio::error::operation_aborted);
  EXPECT_TRUE(transcriber->sources.empty());
}

TEST_F(TranscribeFixture, TranscriberFailuresAreWordedForTheTranscriber) {
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  // A timeout from the transcriber becomes MediaOperationTimeoutError with fixed wording about the
  // transcriber; the original message, path included, is dropped.
  transcriber->error = std::make_exception_ptr(vexo_core::TimeoutError("took /secret/path"));
  const auto timeout = failure_of([&] { run(_transcribe_video(c.ctx, video)); });
  ASSERT_TRUE(as<mm::MediaOperationTimeoutError>(timeout));
  EXPECT_STREQ(as<mm::MediaOperationTimeoutError>(timeout)->what(),
               "The audio transcription operation failed due to timeout: the transcriber exceeded "
               "its time limit. Retry the request, or increase the transcriber's time limit.");

  // An error that is already one of the library's media errors passes through as it is.
  const mm::MediaInputInvalidError library({.valid_input = "audio"});
  transcriber->error = std::make_exception_ptr(library);
  EXPECT_TRUE(as<mm::MediaInputInvalidError>(failure_of([&] { run(_transcribe_video(c.ctx, video)); })));
}

// --- segmentation -----------------------------------------------------------

struct SegmentFixture : ::testing::Test {
  CapturedContext c;
  AttachmentPtr video = attachment("video/mp4");
  // The fixture's clipper insists on its own typed per-call record and throws if it gets anything
  // else. It returns one clip per window, tagged with that window's start_time and end_time.
  std::shared_ptr<ScriptedProcessor> clipper = std::make_shared<ScriptedProcessor>(
      [](const MediaValue&, const vexo::Kwargs& kwargs) {
        std::vector<AttachmentPtr> clips;
        const auto call = vexo::records::record_cast<media_toolkit::GstVideoClipProcessConfig>(
            kwargs.at("process_config"));
        if (!call) throw std::invalid_argument("process_config is not the clipper's record");
        for (const auto& [start, end] : call->windows) {
          clips.push_back(attachment("video/mp4", "clip.mp4", "clip",
                                     {{"start_time", start}, {"end_time", end}}));
        }
        return MediaValue{clips};
      });
  int clipper_builds = 0;

  void SetUp() override {
    // Counting factory calls shows whether a step built a clipper at all.
    c.ctx.processor_factories[std::string(UTILITY_VIDEO_CLIPPER)] = [this]() -> MediaToolkitPtr {
      ++clipper_builds;
      return clipper;
    };
  }
};

TEST_F(SegmentFixture, WithoutSegmenterOrTranscriptsTheVideoIsOneChunk) {
  const ChunkedVideo unknown = run(_segment_video(c.ctx, video, {}));
  ASSERT_EQ(unknown.chunks.size(), 1u);
  EXPECT_EQ(unknown.chunks[0], video);
  EXPECT_THAT(unknown.boundaries, ElementsAre(Boundary{0.0, 1.0}));
  EXPECT_THAT(c.messages(), ElementsAre("No segmenter and no transcripts, using single video chunk"));

  // A known positive duration spans the chunk, so 30.0 gives (0, 30). A zero duration is not
  // positive and falls back to (0, 1).
  EXPECT_THAT(run(_segment_video(c.ctx, video, {}, 30.0)).boundaries, ElementsAre(Boundary{0.0, 30.0}));
  EXPECT_THAT(run(_segment_video(c.ctx, video, {}, 0.0)).boundaries, ElementsAre(Boundary{0.0, 1.0}));
}

TEST_F(SegmentFixture, SegmenterPiecesTakeTheirBoundsFromMetadata) {
  // The transcripts passed are ignored once there is a segmenter. Piece b's textual start "2.5" is
  // parsed and its missing end gives 2.5 + 1.0 = 3.5. Piece c's end before its start is kept as it
  // is. Piece d has no metadata, so its position 3 gives (3, 4).
  auto segmenter = std::make_shared<ScriptedSegmenter>([](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{std::vector<AttachmentPtr>{
        attachment("video/mp4", "a", "a", {{"start_time", 0}, {"end_time", 4.5}}),
        attachment("video/mp4", "b", "b", {{"start_time", "2.5"}}),
        attachment("video/mp4", "c", "c", {{"start_time", 8.0}, {"end_time", 7.0}}),
        attachment("video/mp4", "d", "d")}};
  });
  c.ctx.segmenter = segmenter;
  const ChunkedVideo out = run(_segment_video(c.ctx, video, {said("ignored", 0, 99)}));
  EXPECT_EQ(out.chunks.size(), 4u);
  EXPECT_THAT(out.boundaries, ElementsAre(Boundary{0.0, 4.5}, Boundary{2.5, 3.5},
                                          Boundary{8.0, 7.0}, Boundary{3.0, 4.0}));
  EXPECT_THAT(c.messages(), ElementsAre("Running segmenter"));
  EXPECT_EQ(clipper_builds, 0);
}

TEST_F(SegmentFixture, SegmenterResultShapes) {
  auto segmenter = std::make_shared<ScriptedSegmenter>();
  c.ctx.segmenter = segmenter;
  // A null single attachment means no pieces, so there are no chunks and no boundaries. A lone
  // attachment without metadata is piece 0, giving (0, 1).
  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{AttachmentPtr{}}; };
  const ChunkedVideo none = run(_segment_video(c.ctx, video, {}));
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_TRUE(none.boundaries.empty());

  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{attachment("video/mp4", "one")};
  };
  EXPECT_THAT(run(_segment_video(c.ctx, video, {})).boundaries, ElementsAre(Boundary{0.0, 1.0}));

  // A timeout from the segmenter is translated into the segmentation wording.
  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
    throw vexo_core::TimeoutError("slow");
  };
  const auto timeout = failure_of([&] { run(_segment_video(c.ctx, video, {})); });
  ASSERT_TRUE(as<mm::MediaOperationTimeoutError>(timeout));
  EXPECT_THAT(as<mm::MediaOperationTimeoutError>(timeout)->what(),
              HasSubstr("The video segmentation operation failed due to timeout: the segmenter"));

  // A start that is not a number escapes the step untranslated.
  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{attachment("video/mp4", "bad", "bad", {{"start_time", "soon"}})};
  };
  EXPECT_TRUE(as<vexo_core::ValueError>(failure_of([&] { run(_segment_video(c.ctx, video, {})); })));
}

TEST_F(SegmentFixture, TranscriptWindowsAreCutOnlyWhenPicturesAreRead) {
  // Windows follow the transcripts, but an end not after its start is replaced: c at (5, 5) gives
  // (5, 6) and d at (7, 6) gives (7, 8).
  const std::vector<AudioTranscript> transcripts{said("a", 0, 4), said("b", 3, 6), said("c", 5, 5),
                                                 said("d", 7, 6)};
  const std::vector<Boundary> windows{{0, 4}, {3, 6}, {5, 6}, {7, 8}};

  // With no keyframe extractor and no captioner every window reuses the whole video, and no
  // clipper is built.
  const ChunkedVideo reused = run(_segment_video(c.ctx, video, transcripts));
  EXPECT_THAT(reused.boundaries, ::testing::ElementsAreArray(windows));
  EXPECT_THAT(reused.chunks, ElementsAre(video, video, video, video));
  EXPECT_EQ(clipper_builds, 0) << "a transcript-only run needs no clipper";
  EXPECT_THAT(c.messages(), ElementsAre("No segmenter found, using transcripts as segment basis"));

  // A keyframe extractor reads pictures, so the windows are now cut. All four go to the clipper in
  // one call, through one record.
  c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>();
  const ChunkedVideo cut = run(_segment_video(c.ctx, video, transcripts));
  EXPECT_THAT(cut.boundaries, ::testing::ElementsAreArray(windows));
  ASSERT_EQ(cut.chunks.size(), 4u);
  EXPECT_EQ(cut.chunks[1]->metadata.at("start_time"), vexo::Value(3.0));
  ASSERT_EQ(clipper->calls.kwargs.size(), 1u);
  const auto call = vexo::records::record_cast<media_toolkit::GstVideoClipProcessConfig>(
      clipper->calls.kwargs[0].at("process_config"));
  ASSERT_TRUE(call) << "the clipper's own per-call record";
  EXPECT_EQ(call->windows, windows);
}

// The flow builds the clipper's per-call record itself, so a window that no
// clipper can cut ends the step before any clipper runs, whatever clipper the
// context's factories give.
TEST_F(SegmentFixture, TranscriptWindowsAreCheckedBeforeAnyClipperRuns) {
  // Each case pairs a valid window with one invalid one. A single bad window fails the whole step
  // with MediaOperationConfigError before the clipper is called.
  struct Case {
    const char* label;
    AudioTranscript transcript;
    const char* reason;
  } cases[] = {
      {"negative start", said("a", -1.0, 2.0), "window timestamps must be finite and nonnegative"},
      {"NaN end", said("a", 1.0, std::nan("")), "window timestamps must be finite and nonnegative"},
      {"infinite end", said("a", 0.0, HUGE_VAL), "window timestamps must be finite and nonnegative"},
      {"too large", said("a", 0.0, 1e10), "window timestamps must be less than 9223372036.854776 seconds"},
  };
  c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const auto failure = failure_of([&] { run(_segment_video(c.ctx, video, {said("ok", 0, 1), k.transcript})); });
    const auto* error = as<mm::MediaOperationConfigError>(failure);
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(), HasSubstr("Video clipping requires windows"));
    EXPECT_THAT(error->what(), HasSubstr(k.reason));
  }
  EXPECT_TRUE(clipper->calls.kwargs.empty()) << "no clipper ran";
}

// An empty clip list gets a fixed message, a foreign exception is wrapped as an unexpected clipper
// failure, and a factory that cannot build the clipper passes its own error through.
TEST_F(SegmentFixture, ClipperFailures) {
  c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>();
  const std::vector<AudioTranscript> one{said("a", 0, 4)};

  clipper->script = [](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{std::vector<AttachmentPtr>{}};
  };
  const auto none = failure_of([&] { run(_segment_video(c.ctx, video, one)); });
  ASSERT_TRUE(as<mm::MediaOperationFailedError>(none));
  EXPECT_STREQ(as<mm::MediaOperationFailedError>(none)->what(),
               "The video clipping operation failed: no clips were produced for the transcript "
               "segments. Check that the video is readable, then try again.");

  clipper->script = [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
    throw std::out_of_range("index");
  };
  const auto foreign = failure_of([&] { run(_segment_video(c.ctx, video, one)); });
  ASSERT_TRUE(as<mm::MediaOperationFailedError>(foreign));
  EXPECT_THAT(as<mm::MediaOperationFailedError>(foreign)->what(),
              HasSubstr("the video clipper failed unexpectedly"));

  c.ctx.processor_factories[std::string(UTILITY_VIDEO_CLIPPER)] = []() -> MediaToolkitPtr {
    throw mm::MediaBackendUnavailableError({.backend = "GStreamer"});
  };
  // Clearing the built processors makes the step ask the new factory instead of reusing the
  // clipper built earlier.
  c.ctx.processors->clear();
  EXPECT_TRUE(as<mm::MediaBackendUnavailableError>(
      failure_of([&] { run(_segment_video(c.ctx, video, one)); })));
}

// A null item in a component's list answer is a bad answer of that component
// (MediaResultOperationError for its task), never dereferenced; no captioner
// is asked afterwards. A context whose clipper factory gives none fails as the
// clipper, inside its guard.
TEST_F(SegmentFixture, ANullAttachmentInAListAnswerIsABadAnswerOfItsComponent) {
  // Gives back the input attachment followed by a null entry.
  const Script with_null = [](const MediaValue& input, const vexo::Kwargs&) {
    return MediaValue{std::vector<AttachmentPtr>{media_toolkit::single_attachment(input), nullptr}};
  };
  auto images = std::make_shared<ScriptedImageCaptioner>();
  const std::vector<AudioTranscript> two{said("a", 0, 4), said("b", 4, 8)};
  const schema::Caption caption = schema::Caption::model_validate(vexo::Map{});
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* task;
    const char* component;
  } cases[] = {
      {"segmenter",
       [&] {
         c.ctx.segmenter = std::make_shared<ScriptedSegmenter>(with_null);
         run(_segment_video(c.ctx, video, {}));
       },
       "video segmentation", "segmenter"},
      {"video clipper",
       [&] {
         c.ctx.segmenter = nullptr;
         c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>();
         clipper->script = with_null;
         run(_segment_video(c.ctx, video, two));
       },
       "video clipping", "video clipper"},
      {"keyframe extractor",
       [&] {
         c.ctx.image_captioner = images;
         c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>(with_null);
         run(_process_chunk(c.ctx, video, {0, 1}, {}, caption));
       },
       "keyframe extraction", "keyframe extractor"},
      {"frame sampler",
       [&] {
         c.ctx.image_captioner = images;
         c.provide(UTILITY_FRAME_SAMPLER, std::make_shared<ScriptedProcessor>(with_null));
         run(_caption_source(c.ctx, video, {}));
       },
       "frame sampling", "frame sampler"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto failure = failure_of(k.call);
    const auto* error = as<mm::MediaResultOperationError>(failure);
    ASSERT_TRUE(error);
    // The message is assembled from the task and component names; for the segmenter it reads "The
    // video segmentation result ... The segmenter returned an item that is not an attachment ...".
    EXPECT_EQ(std::string(error->what()),
              std::string("The ") + k.task + " result is missing or has an unexpected format. The " +
                  k.component + " returned an item that is not an attachment. Check the " +
                  k.component + " output.");
    EXPECT_EQ(error->debug_info.at("stage"), "result");
  }
  // The image captioner stays untouched even in the keyframe and frame-sampler cases, where the
  // null entry is caught before any caption request.
  EXPECT_TRUE(images->calls.empty()) << "no captioner was asked";

  c.ctx.processors->clear();
  // A clipper factory that yields null fails inside the clipper's guard, as an unexpected clipper
  // failure.
  c.provide(UTILITY_VIDEO_CLIPPER, nullptr);
  const auto no_clipper = failure_of([&] { run(_segment_video(c.ctx, video, two)); });
  ASSERT_TRUE(as<mm::MediaOperationFailedError>(no_clipper));
  EXPECT_THAT(as<mm::MediaOperationFailedError>(no_clipper)->what(),
              HasSubstr("the video clipper failed unexpectedly"));
}

// --- transcript mapping -----------------------------------------------------

TEST(MapTranscriptsTest, EachTranscriptGoesToTheChunkHoldingMostOfIt) {
  // The score is the share of the transcript inside a boundary. For (9, 12) that is 1/3 for the
  // first half against 2/3 for the second, so the second half wins.
  const std::vector<Boundary> halves{{0.0, 10.0}, {10.0, 20.0}};
  const struct Case {
    double start, end;
    int chunk;
  } cases[] = {
      {2, 5, 0},       // wholly inside
      {9, 11, 0},      // half and half: the earlier chunk
      {9, 12, 1},      // a third against two thirds
      {10, 10, 0},     // a point on the cut: the earlier chunk
      {20, 20, 1},     // a point on the last end
      {25, 25, -1},    // a point after every chunk
      {15, 12, 1},     // reversed: a point at its start
      {20, 30, -1},    // touches the last chunk only at its end
      {-5, -1, -1},    // before every chunk
  };
  for (const Case& k : cases) {
    EXPECT_EQ(_find_best_chunk_for_transcript(said("t", k.start, k.end), halves), k.chunk)
        << k.start << "-" << k.end;
  }
  // With no boundaries nothing can score, so the result is -1.
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 1, 2), {}), -1);
  // Listed out of time order: scores decide, a tie keeps the first listed.
  const std::vector<Boundary> shuffled{{10, 20}, {0, 30}, {0, 10}};
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 2, 4), shuffled), 1);
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 12, 14), shuffled), 0);
}

TEST(MapTranscriptsTest, ListsFollowBoundariesAndKeepInputOrder) {
  const std::vector<Boundary> chunks{{0, 10}, {10, 20}, {20, 30}};
  // "late" at 40-41 overlaps no chunk and is dropped. a (12-14) and c (15-19) both land in the
  // second chunk in input order, even though b came between them.
  const std::vector<AudioTranscript> transcripts{said("a", 12, 14), said("late", 40, 41),
                                                 said("b", 1, 2), said("c", 15, 19)};
  const auto mapped = _map_transcripts(transcripts, chunks);
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_THAT(mapped[0], ElementsAre(transcripts[2]));
  EXPECT_THAT(mapped[1], ElementsAre(transcripts[0], transcripts[3]));
  EXPECT_TRUE(mapped[2].empty());

  // No transcripts still give one empty list per boundary; no boundaries give no lists at all.
  EXPECT_EQ(_map_transcripts({}, chunks), (std::vector<std::vector<AudioTranscript>>(3)));
  EXPECT_TRUE(_map_transcripts(transcripts, {}).empty());
}

// --- chunk captioning -------------------------------------------------------

// What a request's "multimodal_context" lists: a context attachment by its
// JSON text's caption list ("previous_keyframe_captions.json: a, b"), the
// transcripts file by its name, any other attachment by its file name, a text
// as "text:<it>".
std::vector<std::string> context_of(const vexo::Kwargs& kwargs) {
  std::vector<std::string> out;
  for (const vexo::Value& item : kwargs.at("multimodal_context").as_list()) {
    const auto a = Attachment::from_value(item);
    // An item that is not an attachment is a plain text of the caption options.
    if (!a) {
      out.push_back("text:" + item.as_string());
      continue;
    }
    std::string entry = a->filename;
    if (entry.starts_with("previous_")) {
      // The caption list in order, read back from the JSON text.
      const std::string& text = a->data.data;
      std::string captions;
      // The +12 steps past the 10-character "captions" key and its ": ", so the key's own quotes
      // are not read as a caption. The reading depends on the caption strings being the last
      // quoted texts in the file, which holds for the description-then-captions layout.
      for (std::size_t at = text.find("\"captions\"") + 12; (at = text.find('"', at)) != std::string::npos;) {
        const std::size_t end = text.find('"', at + 1);
        captions += (captions.empty() ? "" : ",") + text.substr(at + 1, end - at - 1);
        at = end + 1;
      }
      entry += ":" + captions;
    }
    out.push_back(entry);
  }
  return out;
}

// prefix followed by each i in [from, to), so ("seg", 5, 15) gives seg5 through seg14.
std::vector<std::string> numbered(const char* prefix, std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Keyframe i sits at i + 0.5 s, so k3 is at 3.5, which makes each caption's time traceable.
std::vector<AttachmentPtr> keyframes(std::size_t n) {
  std::vector<AttachmentPtr> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(attachment("image/jpeg", "k" + std::to_string(i), "jpeg",
                             {{"time_offset", static_cast<double>(i) + 0.5}}));
  }
  return out;
}

// A video captioner's answer: `summary`, and one segment per caption list.
schema::TextResult answer(std::string summary, std::vector<std::vector<std::string>> segments = {},
                          double keyframe_at = -1) {
  vexo::List raw;
  for (const auto& captions : segments) {
    vexo::List texts(captions.begin(), captions.end());
    vexo::Map segment{{"segment_caption", texts}};
    if (keyframe_at >= 0) {
      segment.set("keyframes", vexo::List{vexo::Map{{"time_offset", keyframe_at}, {"caption", captions.at(0)}}});
    }
    raw.push_back(segment);
  }
  return text_result("", vexo::Map{{"video_summary", summary}, {"segments", raw}});
}

struct ChunkFixture : ::testing::Test {
  CapturedContext c;
  std::shared_ptr<ScriptedImageCaptioner> images = std::make_shared<ScriptedImageCaptioner>();
  std::shared_ptr<ScriptedVideoCaptioner> videos = std::make_shared<ScriptedVideoCaptioner>();
  AttachmentPtr chunk = attachment("video/mp4", "clip.mp4", "clip");
  // The options carry a language and one text context, "a note"; the note is the last entry of
  // every request's context below.
  schema::Caption caption = schema::Caption::model_validate(
      {{"language", "English"}, {"multimodal_context", vexo::List{"a note"}}});
};

TEST_F(ChunkFixture, KeyframesAreCaptionedInOrderWithBoundedWindows) {
  c.ctx.image_captioner = images;
  images->reply = [](std::size_t i) { return text_result("cap" + std::to_string(i)); };
  const auto frames = keyframes(12);
  const auto transcripts = _build_transcript_attachment({said("hello", 0, 1)});
  // Fifteen earlier segment captions: more than are sent, so the tail window can be checked.
  const std::vector<std::string> earlier_segments = numbered("seg", 0, 15);

  const ChunkCaptions out = run(_caption_with_keyframes(c.ctx, frames, transcripts, caption,
                                                        earlier_segments, {{"extra", 1}}));
  ASSERT_EQ(images->calls.size(), 12u);
  // Only the last ten of the fifteen, seg5 to seg14, are sent.
  const std::string segments_file = "previous_segment_captions.json:" + joined(numbered("seg", 5, 15));
  // The first keyframe has no preceding frames and no earlier keyframe captions, so only the
  // transcripts, the segment file and the note remain.
  EXPECT_THAT(context_of(images->calls[0].kwargs),
              ElementsAre("transcripts.json", segments_file, "text:a note"));
  // Position 11: keyframes 2..10, the last ten keyframe captions (1..10).
  std::vector<std::string> eleventh = numbered("k", 2, 11);
  eleventh.insert(eleventh.end(),
                  {"transcripts.json",
                   "previous_keyframe_captions.json:" + joined(numbered("cap", 1, 11)), segments_file,
                   "text:a note"});
  EXPECT_THAT(context_of(images->calls[11].kwargs), ::testing::ElementsAreArray(eleventh));
  EXPECT_EQ(images->calls[11].source.as_bytes().data, "jpeg");
  EXPECT_EQ(images->calls[11].kwargs.at("language"), vexo::Value("English"));
  EXPECT_EQ(images->calls[11].kwargs.at("extra"), vexo::Value(1));

  EXPECT_EQ(out.captions, numbered("cap", 0, 12));
  ASSERT_EQ(out.keyframes.size(), 12u);
  // Keyframe 3 keeps its own time_offset, 3.5, from its metadata.
  EXPECT_EQ(out.keyframes[3], (vexo_core::Keyframe{.time_offset = 3.5, .caption = "cap3"}));
  // The note was added to each request's context without growing the caller's caption options.
  EXPECT_EQ(caption.multimodal_context.size(), 1u) << "the caller's options stay as they were";
}

TEST_F(ChunkFixture, KeyframeAnswersAndTheirTimes) {
  c.ctx.video_captioner = videos;
  // Answer 0 has a non-empty summary, so "whole" is the only caption, at the frame's 0.5. Answer 1
  // has an empty summary, so its segments count, with the answer's own keyframe time of 40.0.
  // Answer 2's summary is blanks, which is not empty, so it is kept as a caption.
  videos->reply = [](std::size_t i) {
    switch (i) {
      case 0: return answer("whole", {{"x", "y"}, {"z"}}, 40.0);  // the summary alone counts
      case 1: return answer("", {{"a", "b"}}, 40.0);               // segments as they are
      default: return answer("  ");                                 // blank, still a caption
    }
  };
  auto frames = keyframes(3);
  // Without metadata there is no time_offset, and the third keyframe lands at 0.0.
  frames[2]->metadata = {};
  const ChunkCaptions out = run(_caption_with_keyframes(c.ctx, frames, {}, caption));
  EXPECT_THAT(out.captions, ElementsAre("whole", "a", "b", "  "));
  EXPECT_THAT(out.keyframes, ElementsAre(vexo_core::Keyframe{.time_offset = 0.5, .caption = "whole"},
                                         vexo_core::Keyframe{.time_offset = 40.0, .caption = "a"},
                                         vexo_core::Keyframe{.time_offset = 0.0, .caption = "  "}));
  // The third request gets the two preceding keyframes and all three captions so far. There is no
  // transcripts file, since the list is empty, and no segment file, since there are no earlier
  // segments.
  EXPECT_THAT(context_of(videos->calls[2].kwargs),
              ElementsAre("k0", "k1", "previous_keyframe_captions.json:whole,a,b", "text:a note"));

  // The same first answer for a whole chunk: the summary, then every segment.
  videos->calls.clear();
  // Whole-chunk captioning keeps the summary and every segment: "whole", then x, y, z. Only the
  // segments' keyframes are listed, both at 40.0.
  const ChunkCaptions direct = run(_caption_chunk_directly(c.ctx, chunk, {}, caption, {"before"}));
  EXPECT_THAT(direct.captions, ElementsAre("whole", "x", "y", "z"));
  EXPECT_THAT(direct.keyframes, ElementsAre(vexo_core::Keyframe{.time_offset = 40.0, .caption = "x"},
                                            vexo_core::Keyframe{.time_offset = 40.0, .caption = "z"}));
  EXPECT_THAT(context_of(videos->calls[0].kwargs),
              ElementsAre("previous_segment_captions.json:before", "text:a note"));

  // Without a captioner every request answers none.
  c.ctx.video_captioner = nullptr;
  // With no video or image captioner no request is made and nothing is captioned.
  const ChunkCaptions none = run(_caption_with_keyframes(c.ctx, frames, {}, caption));
  EXPECT_TRUE(none.captions.empty());
  EXPECT_TRUE(none.keyframes.empty());
}

TEST_F(ChunkFixture, KeyframeExtractionChoosesThePath) {
  c.ctx.video_captioner = videos;
  videos->reply = [](std::size_t i) { return answer("c" + std::to_string(i)); };
  auto extractor = std::make_shared<ScriptedKeyframeExtractor>();
  const std::vector<AudioTranscript> mapped{said("hi", 1, 2)};
  const struct Case {
    const char* label;
    Script script;      // null: no extractor
    std::size_t calls;  // requests made
    // One request every time: the keyframe path is taken only when at least one keyframe comes
    // back; a null, an empty list or no extractor means the chunk is captioned whole.
    bool keyframed;
  } cases[] = {
      {"no extractor", nullptr, 1, false},
      {"none found", [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{AttachmentPtr{}}; }, 1, false},
      {"empty list", [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{std::vector<AttachmentPtr>{}}; }, 1, false},
      {"one keyframe", [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{keyframes(1)[0]}; }, 1, true},
  };
  for (const Case& k : cases) {
    videos->calls.clear();
    extractor->script = k.script;
    // A case without a script removes the extractor from the context.
    c.ctx.keyframe_extractor = k.script ? extractor : nullptr;
    const vexo_core::VideoSegment segment =
        run(_process_chunk(c.ctx, chunk, {10.0, 20.0}, mapped, caption, {}, {}));
    EXPECT_EQ(videos->calls.size(), k.calls) << k.label;
    EXPECT_EQ(segment.start_time, 10.0);
    EXPECT_EQ(segment.end_time, 20.0);
    // The segment takes its bounds and transcripts from the arguments, whichever path captioned
    // it.
    EXPECT_EQ(segment.transcripts, mapped);
    EXPECT_THAT(segment.segment_caption, ElementsAre("c0")) << k.label;
    EXPECT_EQ(segment.keyframes.size(), k.keyframed ? 1u : 0u) << k.label;
    // The request source tells the paths apart: the keyframe's "jpeg" bytes or the chunk's "clip"
    // bytes.
    EXPECT_EQ(videos->calls[0].source.as_bytes().data, k.keyframed ? "jpeg" : "clip") << k.label;
  }

  extractor->script = [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
    // A foreign extractor error becomes the fixed keyframe-extraction message; the path in its
    // text does not appear.
    throw std::out_of_range("/private/keyframes/0.jpg");
  };
  const auto failure = failure_of([&] { run(_process_chunk(c.ctx, chunk, {0, 1}, {}, caption)); });
  ASSERT_TRUE(as<mm::MediaOperationFailedError>(failure));
  EXPECT_STREQ(as<mm::MediaOperationFailedError>(failure)->what(),
               "The keyframe extraction operation failed: the keyframe extractor failed "
               "unexpectedly. Check the media input and processing options, then try again.");
}

// --- summary ----------------------------------------------------------------

TEST_F(ChunkFixture, SummaryFallsBackToTheTranscripts) {
  c.ctx.video_captioner = videos;
  const std::vector<AudioTranscript> three{said("a", 0, 1), said("", 1, 2), said("b", 2, 3)};
  const std::string first = "Generating video summary from whole video...";
  const std::string fallback = "Caption summary empty, using concatenated transcripts as summary";
  const struct Case {
    const char* label;
    schema::TextResult reply;
    std::vector<AudioTranscript> transcripts;
    std::string summary;
    std::vector<std::string> logged;
  } cases[] = {
      {"blank summary wins", answer("   ", {{"seg"}}), three, "   ", {first}},
      {"empty summary", answer("", {{"seg"}}), three, "a b", {first, fallback}},
      {"only empty texts", answer(""), {said("", 0, 1)}, "", {first, fallback}},
      {"nothing at all", answer(""), {}, "", {first}},
  };
  for (const Case& k : cases) {
    CapturedContext fresh;
    fresh.ctx.video_captioner = videos;
    const schema::TextResult reply = k.reply;
    // The reply is captured by value, so each case's script owns its own answer.
    videos->reply = [reply](std::size_t) { return reply; };
    EXPECT_EQ(run(_generate_video_summary(fresh.ctx, chunk, caption, k.transcripts, {{"k", 1}})),
              k.summary)
        << k.label;
    EXPECT_EQ(fresh.messages(), k.logged) << k.label;
  }
  EXPECT_EQ(videos->calls.back().kwargs.at("k"), vexo::Value(1));
  // The summary request passes the keywords on, and its context holds only the caller's note, with
  // no transcripts file.
  EXPECT_THAT(context_of(videos->calls.back().kwargs), ElementsAre("text:a note"));
}

// --- the flow ---------------------------------------------------------------

struct FlowFixture : ChunkFixture {
  AttachmentPtr video = attachment("video/mp4", "talk.mp4", "video bytes");
  // video_duration sets the single-chunk span; topic shows that every other keyword is passed on
  // too.
  vexo::Kwargs kwargs{{"video_duration", 30.0}, {"topic", "engines"}};
  std::vector<std::string> chunk_messages() {
    std::vector<std::string> out;
    // Only the per-chunk progress lines, which count from 1 as "i/n".
    for (const auto& m : c.messages()) {
      if (m.starts_with("Processing segment chunk")) out.push_back(m);
    }
    return out;
  }
};

TEST_F(FlowFixture, ACaptionerAloneOnlySummarises) {
  c.ctx.video_captioner = videos;
  // Without segmenter, keyframe extractor or transcriber there is a single summary request. The
  // answer's segment is not kept, and the duration keyword reaches that request.
  videos->reply = [](std::size_t) { return answer("the whole video", {{"dropped"}}); };
  const auto out = run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->video_summary, "the whole video");
  EXPECT_TRUE(out->segments.empty());
  EXPECT_EQ(c.messages().front(),
            "No segmenter, keyframe extractor, or transcriber. Generating whole video summary only.");
  ASSERT_EQ(videos->calls.size(), 1u);
  EXPECT_EQ(videos->calls[0].kwargs.at("video_duration"), vexo::Value(30.0));
}

TEST_F(FlowFixture, ATranscriberAloneGivesTranscriptSegmentsAndTheirText) {
  auto transcriber = std::make_shared<PromptableTranscriber>();
  transcriber->answer = {said("one", 0, 10), said("two", 10, 20), said("three", 20, 30)};
  c.ctx.transcriber = transcriber;
  // The three transcripts become three windows, each holding its own transcript. With no captioner
  // the segments stay without captions, and the summary is the joined texts.
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  const auto out = run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->segments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out->segments[i].start_time, 10.0 * i);
    EXPECT_EQ(out->segments[i].end_time, 10.0 * (i + 1));
    EXPECT_THAT(out->segments[i].transcripts, ElementsAre(transcriber->answer[i]));
    EXPECT_TRUE(out->segments[i].segment_caption.empty()) << "segments are never validated";
  }
  EXPECT_EQ(out->video_summary, "one two three");
  EXPECT_THAT(chunk_messages(), ElementsAre("Processing segment chunk 1/3.", "Processing segment chunk 2/3.",
                                            "Processing segment chunk 3/3."));
}

TEST_F(FlowFixture, AKeyframeExtractorWithoutTranscriptsCaptionsTheWholeVideoOnce) {
  c.ctx.video_captioner = videos;
  // With no transcripts and no segmenter the chunk is the whole video, spanning (0, 30) from
  // video_duration. The empty keyframe list makes it a direct caption (reply 0), followed by the
  // summary (reply 1).
  c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>(
      [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{std::vector<AttachmentPtr>{}}; });
  videos->reply = [](std::size_t i) { return answer(i == 0 ? "chunk" : "summary"); };
  const auto out = run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->segments.size(), 1u);
  EXPECT_EQ(out->segments[0].start_time, 0.0);
  EXPECT_EQ(out->segments[0].end_time, 30.0);
  EXPECT_THAT(out->segments[0].segment_caption, ElementsAre("chunk"));
  EXPECT_EQ(out->video_summary, "summary");
  EXPECT_EQ(videos->calls.size(), 2u);
}

TEST_F(FlowFixture, OnlyEachSegmentsFirstCaptionIsCarriedForward) {
  c.ctx.video_captioner = videos;
  c.ctx.segmenter = std::make_shared<ScriptedSegmenter>([](const MediaValue&, const vexo::Kwargs&) {
    std::vector<AttachmentPtr> pieces;
    for (int i = 0; i < 12; ++i) {
      pieces.push_back(attachment("video/mp4", "p", "p", {{"start_time", i}, {"end_time", i + 1}}));
    }
    return MediaValue{pieces};
  });
  // Chunk 3 gets no caption; the others two each; then the summary.
  videos->reply = [](std::size_t i) {
    if (i == 3) return answer("");
    if (i == 12) return answer("all");
    return answer("", {{"c" + std::to_string(i) + "a", "c" + std::to_string(i) + "b"}});
  };
  const auto out = run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->segments.size(), 12u);
  EXPECT_TRUE(out->segments[3].segment_caption.empty());
  EXPECT_THAT(out->segments[11].segment_caption, ElementsAre("c11a", "c11b"));
  ASSERT_EQ(videos->calls.size(), 13u);
  EXPECT_THAT(context_of(videos->calls[0].kwargs), ElementsAre("text:a note"));
  // Chunk 4 gets c0a, c1a and c2a; chunk 3 has no caption to pass on.
  EXPECT_THAT(context_of(videos->calls[4].kwargs),
              ElementsAre("previous_segment_captions.json:c0a,c1a,c2a", "text:a note"));
  // The twelfth chunk has ten earlier captions (chunk 3 had none): all sent.
  EXPECT_THAT(context_of(videos->calls[11].kwargs),
              ElementsAre("previous_segment_captions.json:c0a,c1a,c2a,c4a,c5a,c6a,c7a,c8a,c9a,c10a",
                          "text:a note"));
  EXPECT_EQ(out->video_summary, "all");
}

TEST_F(FlowFixture, NoChunksStillSummarises) {
  c.ctx.video_captioner = videos;
  // A segmenter that yields nothing gives no chunks and no progress lines, yet the summary is
  // still asked for.
  c.ctx.segmenter = std::make_shared<ScriptedSegmenter>(
      [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{AttachmentPtr{}}; });
  videos->reply = [](std::size_t) { return answer("summary"); };
  const auto out = run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->segments.empty());
  EXPECT_EQ(out->video_summary, "summary");
  EXPECT_TRUE(chunk_messages().empty());
}

TEST_F(FlowFixture, AClipperThatLosesAWindowEndsTheRequestBeforeAnyChunk) {
  c.ctx.video_captioner = videos;
  auto transcriber = std::make_shared<PromptableTranscriber>();
  transcriber->answer = {said("one", 0, 10), said("two", 10, 20)};
  c.ctx.transcriber = transcriber;
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  // One clip for two transcript windows: the count mismatch fails clipping before any chunk is
  // captioned.
  c.provide(UTILITY_VIDEO_CLIPPER, std::make_shared<ScriptedProcessor>([](const MediaValue&, const vexo::Kwargs&) {
              return MediaValue{attachment("video/mp4", "clip")};
            }));
  const auto failure = failure_of([&] { run(flow_e2e_comprehensive(c.ctx, video, caption, kwargs)); });
  ASSERT_TRUE(as<mm::MediaResultOperationError>(failure));
  EXPECT_STREQ(as<mm::MediaResultOperationError>(failure)->what(),
               "The video clipping result is missing or has an unexpected format. The video clipper "
               "returned a different number of clips than transcript windows. Check the video "
               "clipper output.");
  EXPECT_EQ(as<mm::MediaResultOperationError>(failure)->debug_info.get("stage", {}), vexo::Value("result"));
  EXPECT_TRUE(videos->calls.empty());
}

// --- registration -----------------------------------------------------------

TEST(ComprehensiveRegistrationTest, NeedsACaptionerOrATranscriber) {
  // An unknown pipeline mode is rejected when the captioner is built.
  const auto unknown = failure_of([] { HybridVideoToCaption({.pipeline_mode = "scenes"}); });
  ASSERT_TRUE(as<mm::ComponentConfigError>(unknown));
  EXPECT_STREQ(as<mm::ComponentConfigError>(unknown)->what(),
               "Hybrid video captioner needs a valid pipeline_mode. Use direct_lm_caption, "
               "e2e_comprehensive, or a mode registered with register_flow().");

  // A segmenter is not enough for the comprehensive mode, which needs a video captioner, an image
  // captioner or a transcriber.
  const auto segmenter_only = failure_of([] {
    HybridVideoToCaption({.segmenter = std::make_shared<ScriptedSegmenter>(),
                          .pipeline_mode = "e2e_comprehensive"});
  });
  ASSERT_TRUE(as<mm::ComponentConfigError>(segmenter_only));
  EXPECT_STREQ(as<mm::ComponentConfigError>(segmenter_only)->what(),
               "Hybrid video captioner needs a valid video_captioner, image_captioner, or "
               "transcriber. Pass at least one when pipeline_mode is e2e_comprehensive.");

  EXPECT_NO_THROW(HybridVideoToCaption({.transcriber = std::make_shared<RecordingTranscriber>(),
                                        .pipeline_mode = "e2e_comprehensive"}));
  EXPECT_NO_THROW(HybridVideoToCaption({.image_captioner = std::make_shared<ScriptedImageCaptioner>(),
                                        .pipeline_mode = "e2e_comprehensive"}));
  EXPECT_THAT(HybridVideoToCaption::flow_registry().modes(),
              ::testing::IsSupersetOf({"direct_lm_caption", "e2e_comprehensive"}));
  // The comprehensive mode is expected as the second registered mode.
  EXPECT_EQ(HybridVideoToCaption::flow_registry().modes().at(1), "e2e_comprehensive");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
