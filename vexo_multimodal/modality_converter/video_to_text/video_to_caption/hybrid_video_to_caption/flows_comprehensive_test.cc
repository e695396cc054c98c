// The steps of the comprehensive flow: transcription, segmentation and the
// mapping of transcripts to chunks.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <system_error>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive_test_support.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using namespace testing;  // the scripted components
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace mm = vexo_multimodal::exceptions;

constexpr auto failure_of = utils::testing::thrown;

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

AudioTranscript said(std::string text, double start, double end) {
  return {.text = std::move(text), .start_time = start, .end_time = end};
}

// --- transcription ----------------------------------------------------------

TEST(TranscriberPromptContextTest, CleansTheFileNameByPosixRules) {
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
    const vexo::Map context = _build_transcriber_prompt_context(a);
    EXPECT_EQ(context, (vexo::Map{{"filename", c.filename}, {"clean_filename", c.clean}}))
        << c.filename;
  }
}

TEST(TranscriberPromptContextTest, ExtraEntriesWinWithoutTouchingTheDerivedName) {
  Attachment a;
  a.filename = "talk.mp4";
  const vexo::Map extra{{"filename", "override.wav"}, {"topic", "engines"}};
  EXPECT_EQ(_build_transcriber_prompt_context(a, extra),
            (vexo::Map{{"filename", "override.wav"}, {"clean_filename", "talk"}, {"topic", "engines"}}));
}

struct TranscribeFixture : ::testing::Test {
  CapturedContext c;
  std::shared_ptr<PromptableTranscriber> transcriber = std::make_shared<PromptableTranscriber>();
  AttachmentPtr video = media("video/mp4", "talk.mp4", "video bytes");

  void SetUp() override {
    transcriber->answer = {said("hello", 0, 1)};
    c.ctx.transcriber = transcriber;
  }
};

TEST_F(TranscribeFixture, NoTranscriberMeansNoTranscriptsAndNoExtractor) {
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

TEST_F(TranscribeFixture, ExtractedAudioIsTranscribedWithTheVideosPromptContext) {
  auto extractor = std::make_shared<ScriptedProcessor>([](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{media("audio/mpeg", "audio_talk.mp3", "audio bytes")};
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
    CapturedContext fresh;
    auto t = std::make_shared<PromptableTranscriber>();
    fresh.ctx.transcriber = t;
    if (k.script) {
      fresh.provide(UTILITY_AUDIO_EXTRACTOR, std::make_shared<ScriptedProcessor>(k.script));
    } else {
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

TEST_F(TranscribeFixture, OnlyAVideoMimeTypeIsExtracted) {
  int built = 0;
  c.ctx.processor_factories[std::string(UTILITY_AUDIO_EXTRACTOR)] = [&]() -> MediaToolkitPtr {
    ++built;
    return nullptr;
  };
  for (const char* mime : {"audio/wav", "", "VIDEO/MP4"}) {
    auto source = media(mime, "speech.wav", "own bytes");
    run(_transcribe_video(c.ctx, source));
    EXPECT_EQ(transcriber->sources.back(), "own bytes") << mime;
    EXPECT_EQ(transcriber->contexts.back(),
              vexo::Value(vexo::Map{{"filename", "speech.wav"}, {"clean_filename", "speech"}}));
  }
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(c.messages().empty());
}

TEST_F(TranscribeFixture, ATranscriberWithoutPromptContextIsStillAsked) {
  auto plain = std::make_shared<RecordingTranscriber>();
  plain->answer = {said("plain", 0, 2)};
  c.ctx.transcriber = plain;
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  EXPECT_EQ(run(_transcribe_video(c.ctx, video)), plain->answer);
  EXPECT_THAT(plain->sources, ElementsAre("video bytes"));
}

TEST_F(TranscribeFixture, ExtractorBuildFailuresAndCancellationPropagate) {
  c.ctx.processor_factories[std::string(UTILITY_AUDIO_EXTRACTOR)] = []() -> MediaToolkitPtr {
    throw mm::MediaBackendUnavailableError({.backend = "GStreamer"});
  };
  EXPECT_TRUE(as<mm::MediaBackendUnavailableError>(
      failure_of([&] { run(_transcribe_video(c.ctx, video)); })));

  c.provide(UTILITY_AUDIO_EXTRACTOR,
            std::make_shared<ScriptedProcessor>([](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
              throw std::system_error(asio::error::operation_aborted);
            }));
  const auto cancelled = failure_of([&] { run(_transcribe_video(c.ctx, video)); });
  ASSERT_TRUE(as<std::system_error>(cancelled));
  EXPECT_EQ(as<std::system_error>(cancelled)->code(), asio::error::operation_aborted);
  EXPECT_TRUE(transcriber->sources.empty());
}

TEST_F(TranscribeFixture, TranscriberFailuresAreWordedForTheTranscriber) {
  c.provide(UTILITY_AUDIO_EXTRACTOR, nullptr);
  transcriber->error = std::make_exception_ptr(vexo_core::TimeoutError("took /secret/path"));
  const auto timeout = failure_of([&] { run(_transcribe_video(c.ctx, video)); });
  ASSERT_TRUE(as<mm::MediaOperationTimeoutError>(timeout));
  EXPECT_STREQ(as<mm::MediaOperationTimeoutError>(timeout)->what(),
               "The audio transcription operation failed due to timeout: the transcriber exceeded "
               "its time limit. Retry the request, or increase the transcriber's time limit.");

  const mm::MediaInputInvalidError library({.valid_input = "audio"});
  transcriber->error = std::make_exception_ptr(library);
  EXPECT_TRUE(as<mm::MediaInputInvalidError>(failure_of([&] { run(_transcribe_video(c.ctx, video)); })));
}

// --- segmentation -----------------------------------------------------------

struct SegmentFixture : ::testing::Test {
  CapturedContext c;
  AttachmentPtr video = media("video/mp4");
  std::shared_ptr<ScriptedProcessor> clipper = std::make_shared<ScriptedProcessor>(
      [](const MediaValue&, const vexo::Kwargs& kwargs) {
        std::vector<AttachmentPtr> clips;
        for (const auto& w : kwargs.at("process_config").as_map().at("windows").as_list()) {
          clips.push_back(media("video/mp4", "clip.mp4", "clip",
                                {{"start_time", w.as_list()[0]}, {"end_time", w.as_list()[1]}}));
        }
        return MediaValue{clips};
      });
  int clipper_builds = 0;

  void SetUp() override {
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

  EXPECT_THAT(run(_segment_video(c.ctx, video, {}, 30.0)).boundaries, ElementsAre(Boundary{0.0, 30.0}));
  EXPECT_THAT(run(_segment_video(c.ctx, video, {}, 0.0)).boundaries, ElementsAre(Boundary{0.0, 1.0}));
}

TEST_F(SegmentFixture, SegmenterPiecesTakeTheirBoundsFromMetadata) {
  auto segmenter = std::make_shared<ScriptedSegmenter>([](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{std::vector<AttachmentPtr>{
        media("video/mp4", "a", "a", {{"start_time", 0}, {"end_time", 4.5}}),
        media("video/mp4", "b", "b", {{"start_time", "2.5"}}),
        media("video/mp4", "c", "c", {{"start_time", 8.0}, {"end_time", 7.0}}),
        media("video/mp4", "d", "d")}};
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
  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) { return MediaValue{AttachmentPtr{}}; };
  const ChunkedVideo none = run(_segment_video(c.ctx, video, {}));
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_TRUE(none.boundaries.empty());

  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{media("video/mp4", "one")};
  };
  EXPECT_THAT(run(_segment_video(c.ctx, video, {})).boundaries, ElementsAre(Boundary{0.0, 1.0}));

  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) -> MediaValue {
    throw vexo_core::TimeoutError("slow");
  };
  const auto timeout = failure_of([&] { run(_segment_video(c.ctx, video, {})); });
  ASSERT_TRUE(as<mm::MediaOperationTimeoutError>(timeout));
  EXPECT_THAT(as<mm::MediaOperationTimeoutError>(timeout)->what(),
              HasSubstr("The video segmentation operation failed due to timeout: the segmenter"));

  // A start that is not a number escapes the step untranslated.
  segmenter->script = [](const MediaValue&, const vexo::Kwargs&) {
    return MediaValue{media("video/mp4", "bad", "bad", {{"start_time", "soon"}})};
  };
  EXPECT_TRUE(as<vexo_core::ValueError>(failure_of([&] { run(_segment_video(c.ctx, video, {})); })));
}

TEST_F(SegmentFixture, TranscriptWindowsAreCutOnlyWhenPicturesAreRead) {
  const std::vector<AudioTranscript> transcripts{said("a", 0, 4), said("b", 3, 6), said("c", 5, 5),
                                                 said("d", 7, 6)};
  const std::vector<Boundary> windows{{0, 4}, {3, 6}, {5, 6}, {7, 8}};

  const ChunkedVideo reused = run(_segment_video(c.ctx, video, transcripts));
  EXPECT_THAT(reused.boundaries, ::testing::ElementsAreArray(windows));
  EXPECT_THAT(reused.chunks, ElementsAre(video, video, video, video));
  EXPECT_EQ(clipper_builds, 0) << "a transcript-only run needs no clipper";
  EXPECT_THAT(c.messages(), ElementsAre("No segmenter found, using transcripts as segment basis"));

  c.ctx.keyframe_extractor = std::make_shared<ScriptedKeyframeExtractor>();
  const ChunkedVideo cut = run(_segment_video(c.ctx, video, transcripts));
  EXPECT_THAT(cut.boundaries, ::testing::ElementsAreArray(windows));
  ASSERT_EQ(cut.chunks.size(), 4u);
  EXPECT_EQ(cut.chunks[1]->metadata.at("start_time"), vexo::Value(3.0));
  ASSERT_EQ(clipper->calls.kwargs.size(), 1u);
  const vexo::Value expected_call(vexo::Map{
      {"windows", vexo::List{vexo::List{0.0, 4.0}, vexo::List{3.0, 6.0}, vexo::List{5.0, 6.0},
                             vexo::List{7.0, 8.0}}}});
  EXPECT_EQ(clipper->calls.kwargs[0].at("process_config"), expected_call);
}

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
  c.ctx.processors->clear();
  EXPECT_TRUE(as<mm::MediaBackendUnavailableError>(
      failure_of([&] { run(_segment_video(c.ctx, video, one)); })));
}

// --- transcript mapping -----------------------------------------------------

TEST(MapTranscriptsTest, EachTranscriptGoesToTheChunkHoldingMostOfIt) {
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
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 1, 2), {}), -1);
  // Listed out of time order: scores decide, a tie keeps the first listed.
  const std::vector<Boundary> shuffled{{10, 20}, {0, 30}, {0, 10}};
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 2, 4), shuffled), 1);
  EXPECT_EQ(_find_best_chunk_for_transcript(said("t", 12, 14), shuffled), 0);
}

TEST(MapTranscriptsTest, ListsFollowBoundariesAndKeepInputOrder) {
  const std::vector<Boundary> chunks{{0, 10}, {10, 20}, {20, 30}};
  const std::vector<AudioTranscript> transcripts{said("a", 12, 14), said("late", 40, 41),
                                                 said("b", 1, 2), said("c", 15, 19)};
  const auto mapped = _map_transcripts(transcripts, chunks);
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_THAT(mapped[0], ElementsAre(transcripts[2]));
  EXPECT_THAT(mapped[1], ElementsAre(transcripts[0], transcripts[3]));
  EXPECT_TRUE(mapped[2].empty());

  EXPECT_EQ(_map_transcripts({}, chunks), (std::vector<std::vector<AudioTranscript>>(3)));
  EXPECT_TRUE(_map_transcripts(transcripts, {}).empty());
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
