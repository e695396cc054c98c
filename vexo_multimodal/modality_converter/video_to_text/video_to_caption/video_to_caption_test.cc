// The video-to-text base and the captioning template: source checks, the
// transform chain, caption options, the post-processor chain, the duration
// probe and the result.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::run;
using testing::Tagger;
using testing::tiny_mp4;
using vexo_multimodal::testing::make_image;
using vexo_core::VideoCaptionMetadata;
using vexo_core::VideoSegment;

VideoCaptionMetadataPtr metadata(std::string summary, std::vector<VideoSegment> segments = {}) {
  auto m = std::make_shared<VideoCaptionMetadata>();
  m->video_summary = std::move(summary);
  m->segments = std::move(segments);
  return m;
}

// A captioner whose hook returns `answer` and records what it was given.
class StubCaptioner : public BaseVideoToCaption {
 public:
  explicit StubCaptioner(VideoCaptionMetadataPtr answer, VideoTransform transform = std::nullopt,
                         std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt,
                         vexo::Kwargs kwargs = {})
      : BaseVideoToCaption("StubCaptioner", std::move(transform), std::move(postprocessors),
                           std::move(kwargs)),
        answer(std::move(answer)) {}

  VideoCaptionMetadataPtr answer;
  vexo_inference::AttachmentPtr seen_attachment;
  std::optional<schema::Caption> seen_caption;
  std::optional<double> seen_duration = -1;
  vexo::Kwargs seen_options;
  int calls = 0;
  std::optional<vexo::Value> loaded;  // what the source loader was asked for
  utils::MediaBinary load_result;

  std::shared_ptr<vexo_core::Logger> logger() const { return _logger; }

 protected:
  asio::awaitable<VideoCaptionMetadataPtr> _get_captions(vexo_inference::AttachmentPtr attachment,
                                                         schema::Caption caption_data,
                                                         std::optional<double> duration,
                                                         vexo::Kwargs options) override {
    ++calls;
    seen_attachment = attachment;
    seen_caption = caption_data;
    seen_duration = duration;
    seen_options = options;
    co_return answer;
  }
  asio::awaitable<utils::MediaBinary> _get_media_binary(vexo::Value source) override {
    loaded = source;
    if (load_result.first.empty()) co_return co_await BaseVideoToCaption::_get_media_binary(source);
    co_return load_result;
  }
};

std::shared_ptr<std::vector<std::string>> seen_names() {
  return std::make_shared<std::vector<std::string>>();
}

// --- the video-to-text base -----------------------------------------------------

TEST(VideoToTextConvertTest, RefusesSourcesThatAreNotVideoTextOrBytes) {
  StubCaptioner captioner(metadata("a cat"));
  const vexo::Value wrong[] = {vexo::Value(5), vexo::Value(),
                               vexo_inference::Attachment::to_value(
                                   vexo_inference::Attachment::from_bytes(tiny_mp4(), "a.mp4"))};
  for (const vexo::Value& source : wrong) {
    try {
      run(captioner.convert(source));
      ADD_FAILURE() << vexo::repr(source);
    } catch (const vexo_core::TypeError& e) {
      EXPECT_STREQ(e.what(), "The `source` must be of type `str` or `bytes`.");
      EXPECT_FALSE(dynamic_cast<const vexo_core::BaseError*>(&e)) << "a plain type error";
    }
  }

  struct Empty {
    vexo::Value source;
    std::string kind;
  };
  for (const Empty& c : {Empty{vexo::Value(" \n\t"), "string"}, Empty{vexo::Bytes(), "bytes"}}) {
    try {
      run(captioner.convert(c.source));
      ADD_FAILURE() << c.kind;
    } catch (const mm::MediaInputInvalidError& e) {
      EXPECT_NE(std::string(e.what()).find("Provide nonempty video bytes or a nonempty file path"),
                std::string::npos);
      EXPECT_EQ(e.debug_info.at("source_kind"), c.kind);
      EXPECT_EQ(e.debug_info.at("stage"), "validate");
    }
  }
  EXPECT_EQ(captioner.calls, 0);
}

TEST(VideoToTextConvertTest, BytesThatAreNoVideoAreRefusedBeforeAnyTransform) {
  auto seen = seen_names();
  StubCaptioner captioner(metadata("a cat"),
                          std::vector<media_toolkit::MediaToolkitPtr>{std::make_shared<Tagger>("+a", seen)});
  try {
    run(captioner.convert(vexo::Bytes(make_image(8, 8, ".png"))));
    FAIL();
  } catch (const mm::MediaInputUnsupportedError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("image/png"), std::string::npos) << message;
    EXPECT_NE(message.find("video/*"), std::string::npos) << message;
    EXPECT_EQ(e.debug_info.at("source_kind"), "bytes");
  }
  EXPECT_TRUE(seen->empty());
  EXPECT_EQ(captioner.calls, 0);
}

TEST(VideoToTextConvertTest, TransformChainRunsOnceInOrderOnWhicheverSideHoldsTheBytes) {
  auto seen = seen_names();
  StubCaptioner captioner(metadata("a cat"),
                          std::vector<media_toolkit::MediaToolkitPtr>{
                              std::make_shared<Tagger>("+a", seen), std::make_shared<Tagger>("+b", seen)});
  vexo_testing::ScopedLogCapture capture(captioner.logger());

  // Bytes: the chain runs in convert, the second component gets the first's result.
  run(captioner.convert(vexo::Value(tiny_mp4())));
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[1], (*seen)[0] + "+a");
  EXPECT_EQ(captioner.seen_attachment->filename, (*seen)[0] + "+a+b");
  const auto messages = capture.handler().messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Applying transform processor: Tagger"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Transform processor 'Tagger' completed."),
            messages.end());

  // Text: convert hands the text on; the template loads it, then runs the chain once.
  seen->clear();
  captioner.load_result = {tiny_mp4(), std::string("clip.mp4")};
  run(captioner.convert(vexo::Value("https://videos.example/clip.mp4")));
  EXPECT_EQ(captioner.loaded, vexo::Value("https://videos.example/clip.mp4"));
  EXPECT_EQ(*seen, (std::vector<std::string>{"clip.mp4", "clip.mp4+a"}));
  EXPECT_EQ(captioner.seen_attachment->filename, "clip.mp4+a+b");

  // No chain, or an empty one: the attachment made from the bytes.
  for (VideoTransform none : {VideoTransform{}, VideoTransform{std::vector<media_toolkit::MediaToolkitPtr>{}}}) {
    captioner.transform = none;
    run(captioner.convert(vexo::Value(tiny_mp4())));
    EXPECT_EQ(captioner.seen_attachment->data, tiny_mp4());
    EXPECT_EQ(captioner.seen_attachment->mime_type, "video/mp4");
  }
}

// A null component in the chain is refused with the TypeError that the keyword
// form gives for a None item: at construction, and at a call after the public
// chain was replaced, on either side that runs the chain; nothing runs then.
TEST(VideoToTextConvertTest, ANullTransformComponentIsRefusedWhereverTheChainIsTaken) {
  auto seen = seen_names();
  const std::vector<media_toolkit::MediaToolkitPtr> with_null{std::make_shared<Tagger>("+a", seen),
                                                              nullptr};
  StubCaptioner replaced(metadata("a cat"));
  replaced.transform = with_null;
  replaced.load_result = {tiny_mp4(), std::string("clip.mp4")};
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"the keyword form", [&] { transform_from_value(vexo::List{vexo::Value()}); }},
      {"construction", [&] { StubCaptioner(metadata("a cat"), with_null); }},
      {"bytes after the chain was replaced", [&] { run(replaced.convert(vexo::Value(tiny_mp4()))); }},
      {"text after the chain was replaced",
       [&] { run(replaced.convert(vexo::Value("https://videos.example/clip.mp4"))); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const vexo_core::TypeError& e) {
      EXPECT_STREQ(e.what(),
                   "transform must be a list of media toolkit components or None, not a list "
                   "holding NoneType")
          << c.what;
    }
  }
  EXPECT_TRUE(seen->empty()) << "no component ran";
  EXPECT_EQ(replaced.calls, 0);
}

// --- caption options and the orchestration -------------------------------------------

TEST(VideoCaptionOptionsTest, InvalidOptionsFailBeforeTheSourceIsRead) {
  struct Case {
    vexo::Kwargs options;
    std::string parameter;
  };
  const Case cases[] = {
      {{{"number_of_captions", 0}}, "number_of_captions"},
      {{{"image_one_liner", 5}}, "text_one_liner"},
      {{{"multimodal_context", "not a list"}}, "multimodal_context"},
      {{{"attachments_context", "not a list"}}, "multimodal_context"},
  };
  for (const Case& c : cases) {
    StubCaptioner captioner(metadata("a cat"));
    try {
      run(captioner.convert(vexo::Value("/no/such/video.mp4"), c.options));
      ADD_FAILURE() << c.parameter;
    } catch (const mm::MediaOperationConfigError& e) {
      EXPECT_EQ(e.debug_info.at("parameter"), c.parameter);
      EXPECT_EQ(e.debug_info.at("source_kind"), "string");
      EXPECT_EQ(std::string(e.what()).rfind("Video captioning requires " + c.parameter + ". ", 0), 0u)
          << e.what();
      EXPECT_TRUE(e.cause());
    }
    EXPECT_FALSE(captioner.loaded) << "the source is never read";
  }
  StubCaptioner captioner(metadata("a cat"));
  try {
    run(captioner.convert(vexo::Value(tiny_mp4()), {{"multimodal_context", "not a list"}}));
    FAIL();
  } catch (const mm::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video captioning requires multimodal_context. Pass a list of Attachment objects, "
                 "bytes, or strings.");
    EXPECT_EQ(e.debug_info.at("source_kind"), "attachment") << "bytes arrive wrapped";
  }
}

TEST(VideoCaptionConvertTest, ResultHoldsTheFinalMetadataAndTheProbedDuration) {
  StubCaptioner captioner(metadata("", {VideoSegment{.start_time = 0.05, .end_time = 1.25,
                                                     .segment_caption = {"a dog runs"}}}));
  const schema::TextResult r = run(captioner.convert(
      vexo::Value(tiny_mp4()), {{"video_duration", 5}, {"language", "English"}, {"delete_multimodal_context", false}}));
  EXPECT_EQ(r.tag, "caption");
  EXPECT_EQ(r.result, "");
  const vexo::Map& m = std::get<vexo::Map>(*r.metadata);
  EXPECT_TRUE(m.at("video_duration").is_null()) << "the header box holds no duration";
  EXPECT_FALSE(captioner.seen_duration.has_value());
  EXPECT_FALSE(captioner.seen_options.contains("video_duration"));
  EXPECT_EQ(captioner.seen_options.at("language"), "English");
  EXPECT_EQ(captioner.seen_caption->language, "English");
  const vexo::Map& segment = m.at("segments").as_list().at(0).as_map();
  EXPECT_EQ(segment.at("start_time"), 5.0) << "0.05 read as M.SS";
  EXPECT_EQ(segment.at("end_time"), 85.0);
  EXPECT_EQ(segment.at("segment_caption"), (vexo::List{"a dog runs"}));
}

TEST(VideoCaptionConvertTest, HookParametersCannotBeGivenAsOptionsAndEmptyCaptionsFail) {
  for (const char* name : {"video_attachment", "caption_data"}) {
    StubCaptioner captioner(metadata("a cat"));
    try {
      run(captioner.convert(vexo::Value(tiny_mp4()), {{name, 1}}));
      ADD_FAILURE() << name;
    } catch (const vexo_core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("StubCaptioner._get_captions() got multiple values "
                                                   "for keyword argument '") + name + "'");
    }
    EXPECT_EQ(captioner.calls, 0);
  }

  int postprocessed = 0;
  const Postprocessor counter("counter", [&](const VideoCaptionMetadataPtr&) {
    ++postprocessed;
    return PostprocessorResult();
  });
  struct Case {
    VideoCaptionMetadataPtr answer;
    int postprocessed;
  };
  const Case cases[] = {
      {nullptr, 0},
      {metadata(" \n", {VideoSegment{.segment_caption = {"", "  "}}, VideoSegment{}}), 1},
  };
  for (const Case& c : cases) {
    postprocessed = 0;
    StubCaptioner captioner(c.answer, std::nullopt, std::vector<Postprocessor>{counter});
    try {
      run(captioner.convert(vexo::Value(tiny_mp4())));
      ADD_FAILURE();
    } catch (const mm::MediaResultOperationError& e) {
      EXPECT_STREQ(e.what(),
                   "The video caption result is missing or has an unexpected format. No caption "
                   "text was generated. Retry or choose another model.");
      EXPECT_EQ(e.debug_info.at("stage"), "result");
    }
    EXPECT_EQ(postprocessed, c.postprocessed);
  }
}

TEST(VideoCaptionSourceTest, LoaderErrorsOfTheLibraryPassAndForeignValueErrorsAreTranslated) {
  StubCaptioner missing(metadata("a cat"));
  EXPECT_THROW(run(missing.convert(vexo::Value("/no/such/video.mp4"))), mm::MediaSourceNotFoundError);

  class FailingLoader : public StubCaptioner {
   public:
    using StubCaptioner::StubCaptioner;

   protected:
    asio::awaitable<utils::MediaBinary> _get_media_binary(vexo::Value) override {
      throw vexo_core::ValueError("bad base64 padding near 'c2VjcmV0'");
      co_return utils::MediaBinary{};
    }
  };
  FailingLoader loader(metadata("a cat"));
  try {
    run(loader.convert(vexo::Value("c2VjcmV0")));
    FAIL();
  } catch (const mm::MediaInputInvalidError& e) {
    EXPECT_STREQ(e.what(),
                 "No media could be loaded from the supplied input. Provide an accessible video "
                 "file path, HTTP URL, S3 URI, Google Drive URL, or a base64-encoded video.");
    EXPECT_EQ(e.debug_info.at("stage"), "source_read");
    EXPECT_EQ(e.debug_info.at("source_kind"), "string");
    EXPECT_EQ(e.debug_info.at("error_type"), "ValueError");
    EXPECT_TRUE(e.cause());
  }

  // An image loads (the default allow-list admits it), then the video check refuses it.
  StubCaptioner image(metadata("a cat"));
  image.load_result = {vexo::Bytes(make_image(8, 8, ".png")), std::string("cat.png")};
  try {
    run(image.convert(vexo::Value("/data/cat.png")));
    FAIL();
  } catch (const mm::MediaInputUnsupportedError& e) {
    EXPECT_EQ(e.debug_info.at("source_kind"), "string");
  }
}

TEST(VideoCaptionTextTest, CaptionTextIsAnyNonBlankSummaryOrSegmentCaption) {
  struct Case {
    std::string label;
    VideoCaptionMetadataPtr metadata;
    bool expected;
  };
  const Case cases[] = {
      {"words, no segments", metadata("A cat."), true},
      {"third caption", metadata("  ", {VideoSegment{.segment_caption = {"", " ", "A cat."}}}), true},
      {"only white space", metadata("\t", {VideoSegment{}, VideoSegment{.segment_caption = {" "}}}), false},
      {"nothing", metadata(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseVideoToCaption::_has_caption_text(*c.metadata), c.expected) << c.label;
  }
}

// --- the post-processor chain --------------------------------------------------------

TEST(VideoCaptionPostprocessorTest, BuiltInConvertsEveryTimeInPlace) {
  auto m = metadata("s", {VideoSegment{.start_time = 1.3,
                                        .end_time = 2.05,
                                        .transcripts = {{.text = "hi", .start_time = 1.3, .end_time = 1.5}},
                                        .keyframes = {{.time_offset = 1.45}}},
                           VideoSegment{.start_time = std::nullopt, .end_time = 1.75}});
  EXPECT_EQ(denormalize_video_caption_metadata(m), m) << "the same object";
  const VideoSegment& s = m->segments[0];
  EXPECT_EQ(*s.start_time, 90.0);
  EXPECT_EQ(*s.end_time, 124.99999999999999);
  EXPECT_EQ(s.keyframes[0].time_offset, 105.0);
  EXPECT_EQ(s.transcripts[0].start_time, 90.0);
  EXPECT_EQ(s.transcripts[0].end_time, 110.0);
  EXPECT_FALSE(m->segments[1].start_time);
  EXPECT_EQ(*m->segments[1].end_time, 135.0) << "an impossible seconds part converts all the same";
  EXPECT_EQ(denormalize_video_caption_metadata().name(), "denormalize_video_caption_metadata");
}

TEST(VideoCaptionPostprocessorTest, ChainFollowsTheListAndTheFlag) {
  const Postprocessor& builtin = denormalize_video_caption_metadata();
  const Postprocessor p("p", [](const VideoCaptionMetadataPtr&) { return PostprocessorResult(); });
  const Postprocessor look_alike("denormalize_video_caption_metadata",
                                 [](const VideoCaptionMetadataPtr& m) { return PostprocessorResult(m); });
  using Chain = std::vector<Postprocessor>;
  struct Case {
    std::string label;
    std::optional<Chain> postprocessors;
    vexo::Kwargs kwargs;
    Chain expected;
    bool flag;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, {}, {builtin}, true},
      {"flag off", std::nullopt, {{"denormalize_time", false}}, {}, false},
      {"flag null", std::nullopt, {{"denormalize_time", nullptr}}, {builtin}, true},
      {"own list", Chain{p}, {}, {p}, false},
      {"own list, flag on", Chain{p}, {{"denormalize_time", true}}, {p}, true},
      {"built-in removed", Chain{builtin, p, builtin}, {{"denormalize_time", false}}, {p}, false},
      {"identity, not name", Chain{look_alike}, {}, {look_alike}, false},
  };
  for (const Case& c : cases) {
    StubCaptioner captioner(metadata("a"), std::nullopt, c.postprocessors, c.kwargs);
    EXPECT_EQ(captioner.postprocessors, c.expected) << c.label;
    EXPECT_EQ(captioner.denormalize_time(), c.flag) << c.label;
  }

  StubCaptioner own(metadata("a"), std::nullopt, Chain{p}, {{"denormalize_time", true}});
  EXPECT_EQ(own._active_postprocessors(), (Chain{p, builtin})) << "own ones first, built-in last";
  own.set_denormalize_time(true);
  EXPECT_EQ(own.postprocessors, (Chain{p, builtin})) << "appended although the flag was set";
  own.set_denormalize_time(false);
  EXPECT_EQ(own.postprocessors, (Chain{p}));
  EXPECT_EQ(own._active_postprocessors(), (Chain{p}));
  own.postprocessors = {builtin};
  EXPECT_EQ(own._active_postprocessors(), Chain{}) << "the flag wins over the list";
  own.set_denormalize_time(true);
  own.postprocessors.clear();
  EXPECT_EQ(own._active_postprocessors(), (Chain{builtin}));

  StubCaptioner quiet(metadata("a"), std::nullopt, std::nullopt, {{"denormalize_time", false}});
  auto m = metadata("x", {VideoSegment{.start_time = 1.3, .end_time = 1.5}});
  EXPECT_EQ(run(quiet._run_postprocessors(m, vexo::Value("s"))), m);
  EXPECT_EQ(*m->segments[0].start_time, 1.3);
}

TEST(VideoCaptionPostprocessorTest, RunHandlesEveryKindOfResult) {
  auto replacement = metadata("replaced");
  std::vector<std::string> order;
  const Postprocessor keeps("keeps", [&](const VideoCaptionMetadataPtr& m) {
    order.push_back("keeps");
    m->video_summary += " (kept)";
    return PostprocessorResult();
  });
  const Postprocessor async_replaces("async_replaces", [&](const VideoCaptionMetadataPtr&) {
    order.push_back("async_replaces");
    return PostprocessorResult([](VideoCaptionMetadataPtr r) -> asio::awaitable<vexo::Value> {
      co_return caption_metadata_value(r);
    }(replacement));
  });
  const Postprocessor reads("reads", [&](const VideoCaptionMetadataPtr& m) {
    order.push_back("reads:" + m->video_summary);
    return PostprocessorResult(m);
  });
  StubCaptioner captioner(metadata("a"), std::nullopt,
                          std::vector<Postprocessor>{keeps, async_replaces, reads},
                          {{"denormalize_time", false}});
  vexo_testing::ScopedLogCapture capture(captioner.logger());
  auto original = metadata("original");
  EXPECT_EQ(run(captioner._run_postprocessors(original, vexo::Value("s"))), replacement);
  EXPECT_EQ(original->video_summary, "original (kept)");
  EXPECT_EQ(order, (std::vector<std::string>{"keeps", "async_replaces", "reads:replaced"}));
  EXPECT_EQ(capture.handler().messages(),
            (std::vector<std::string>{"Postprocessor 'keeps' returned None but was expected to "
                                      "return caption metadata; keeping the previous output "
                                      "unchanged."}));
}

TEST(VideoCaptionPostprocessorTest, FailuresAndWrongResultsStopTheChain) {
  int later = 0;
  const Postprocessor after("after", [&](const VideoCaptionMetadataPtr&) {
    ++later;
    return PostprocessorResult();
  });
  const auto returning = [](vexo::Value v) {
    return Postprocessor("returns_text", [v](const VideoCaptionMetadataPtr&) { return PostprocessorResult(v); });
  };
  const auto raising = [](auto error) {
    return Postprocessor("raises", [error](const VideoCaptionMetadataPtr&) -> PostprocessorResult {
      throw error;
    });
  };

  // A wrong result: the caller's configuration to fix.
  StubCaptioner wrong(metadata("a"), std::nullopt, std::vector<Postprocessor>{returning("text"), after});
  try {
    run(wrong._run_postprocessors(metadata("a"), vexo::Value(tiny_mp4())));
    FAIL();
  } catch (const mm::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video captioning requires valid postprocessors. Post-processor returns_text "
                 "returned str instead of VideoCaptionMetadata. Return VideoCaptionMetadata or None "
                 "from every post-processor.");
    EXPECT_EQ(e.debug_info.at("stage"), "process");
    EXPECT_EQ(e.debug_info.at("source_kind"), "bytes");
  }
  EXPECT_EQ(later, 0);

  // The built-in's wrong result is never the caller's configuration.
  try {
    std::rethrow_exception(BaseVideoToCaption::_postprocessor_return_type_error(
        denormalize_video_caption_metadata(), "denormalize_video_caption_metadata", vexo::Value(1), {}));
  } catch (const mm::MediaUnexpectedOperationError& e) {
    EXPECT_STREQ(e.what(),
                 "The video caption post-processing operation failed with TypeError: built-in "
                 "post-processor returned an invalid result. If the issue persists, contact the "
                 "application owner.");
  }

  // A foreign failure is wrapped; a library error passes as it is.
  StubCaptioner foreign(metadata("a"), std::nullopt,
                        std::vector<Postprocessor>{raising(vexo_core::KeyError("secret-key-1")), after});
  try {
    run(foreign._run_postprocessors(metadata("a"), vexo::Value("s")));
    FAIL();
  } catch (const mm::MediaUnexpectedOperationError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("The video caption post-processing operation failed with KeyError: "
                            "post-processor raises raised an unexpected error. ", 0), 0u) << message;
    EXPECT_EQ(message.find("secret-key-1"), std::string::npos);
    EXPECT_EQ(e.debug_info.at("error_type"), "KeyError");
    EXPECT_TRUE(e.cause());
  }
  StubCaptioner own(metadata("a"), std::nullopt,
                    std::vector<Postprocessor>{raising(mm::MediaResultOperationError({.task = "x"})), after});
  EXPECT_THROW(run(own._run_postprocessors(metadata("a"), vexo::Value("s"))), mm::MediaResultOperationError);
  EXPECT_EQ(later, 0);
}

TEST(VideoCaptionPostprocessorTest, AnEmptyFunctionIsRefusedWhenThePostprocessorIsMade) {
  try {
    Postprocessor("tag_language", nullptr);
    FAIL() << "made";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Post-processor tag_language needs a function.");
  }
}

// --- the duration probe ----------------------------------------------------------------

TEST(VideoDurationTest, EveryProbeFailureGivesNoDurationWithOneRecord) {
  StubCaptioner captioner(metadata("a"));
  vexo_testing::ScopedLogCapture capture(captioner.logger());
  const auto attachment = vexo_inference::Attachment::from_bytes(tiny_mp4(), "a.mp4");

  class Fields : public utils::detail::ContainerMetadata {
   public:
    explicit Fields(vexo::Map f) : fields_(std::move(f)) {}
    bool has(std::string_view f) const override { return fields_.contains(f); }
    vexo::Value get(std::string_view f) const override { return fields_.at(f); }

   private:
    vexo::Map fields_;
  };
  const auto parser_of = [](vexo::Map fields) {
    return [fields](const vexo::Bytes&) -> std::unique_ptr<utils::detail::ContainerMetadata> {
      return std::make_unique<Fields>(fields);
    };
  };
  struct Case {
    std::string label;
    bool available;
    detail::ContainerParserFactory factory;
    std::optional<double> expected;
    int level;
    std::string message_start;
  };
  const Case cases[] = {
      {"probe absent", false, {}, std::nullopt, vexo_core::DEBUG,
       "The container metadata probe (libavformat) is not available"},
      {"unrecognised format", true, {}, std::nullopt, vexo_core::DEBUG,
       "No suitable container parser found"},
      {"no duration field", true, parser_of({{"width", 320}}), std::nullopt, vexo_core::DEBUG,
       "Container metadata parsing completed but found no duration metadata."},
      {"a time span", true,
       parser_of({{"duration", vexo::Value::object(std::make_shared<utils::detail::TimeSpan>(
                                                       utils::detail::TimeSpan{12.3456}),
                                                   "TimeSpan")}}),
       12.3456, -1, ""},
      {"probe error", true,
       [](const vexo::Bytes&) -> std::unique_ptr<utils::detail::ContainerMetadata> {
         throw vexo_core::RuntimeError("demuxer broke at https://u:secret@host/x?token=abc");
       },
       std::nullopt, vexo_core::WARNING,
       "Video duration extraction through the container metadata probe failed: demuxer broke"},
  };
  for (const Case& c : cases) {
    capture.handler().clear();
    detail::ScopedMetadataProbeForTesting probe(c.available, c.factory);
    EXPECT_EQ(captioner._get_video_duration_seconds(*attachment), c.expected) << c.label;
    const auto records = capture.handler().records();
    if (c.level < 0) {
      EXPECT_TRUE(records.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.label;
    EXPECT_EQ(records[0].level, c.level) << c.label;
    const std::string message = records[0].getMessage();
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("token=abc"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
