// The hybrid captioner: construction checks and their exact errors, the flow
// registry (registration errors, overwrites, per-class copies), dispatch with
// its one flow context, and the lazily built utility processors.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/error.hpp>
#include <system_error>

#include "platform/vexo_core/exceptions.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_test_support.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using testing::ScriptedImageCaptioner;
using testing::ScriptedVideoCaptioner;
using Options = HybridVideoToCaption::Options;

// A flow that ignores its context, video and options and answers a fixed summary; several
// ScratchCaptioner modes share it, so those tests differ only in the requirements attached to each
// key.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> summary_flow(
    FlowContext&, vexo_inference::AttachmentPtr, const schema::Caption&, vexo::Kwargs) {
  vexo_core::VideoCaptionMetadata m;
  m.video_summary = "from the flow";
  co_return m;
}

// A captioner class with a registry of its own, for tests that need a known
// set of modes.
class ScratchCaptioner : public HybridVideoToCaption {
 public:
  static FlowRegistry& flow_registry() {
    // Built empty rather than copied from HybridVideoToCaption's registry, so the built-in modes
    // are absent and the mode error lists the keys ScratchModes registers, in their registration
    // order.
    static FlowRegistry registry("ScratchCaptioner");
    return registry;
  }
  // Passing the class name and its own registry makes construction check modes against this
  // registry and names the logger "ScratchCaptioner", which the dispatch test captures for the
  // dispatch message.
  explicit ScratchCaptioner(Options o) : HybridVideoToCaption("ScratchCaptioner", flow_registry(), std::move(o)) {}
  using HybridVideoToCaption::_get_captions;
};

// A subclass whose registry is copied from the base's on first use.
class DerivedCaptioner : public HybridVideoToCaption {
 public:
  static FlowRegistry& flow_registry() {
    // The copy is taken the first time this function runs, so keys registered on the base
    // afterwards never appear here; the per-class test forces that first call before registering
    // on the base.
    static FlowRegistry registry("DerivedCaptioner", HybridVideoToCaption::flow_registry());
    return registry;
  }
  explicit DerivedCaptioner(Options o) : HybridVideoToCaption("DerivedCaptioner", flow_registry(), std::move(o)) {}
};

struct ScratchModes {
  ScratchModes() {
    static std::once_flag once;
    // Registering once matters: each test that makes a ScratchModes would otherwise register the
    // same keys again, replacing them and logging an overwrite warning every time.
    std::call_once(once, [] {
      auto& r = ScratchCaptioner::flow_registry();
      // A nested list is a group: either captioner satisfies alpha, as the passing image-captioner
      // case shows.
      r.register_flow("alpha", summary_flow, vexo::List{vexo::List{"video_captioner", "image_captioner"}});
      r.register_flow("beta", summary_flow, vexo::List{"transcriber"});
      r.register_flow("scene_list", summary_flow, vexo::List{"segmenter"});
      // A group with no names, which no set of components can satisfy.
      r.register_flow("never", summary_flow, vexo::List{vexo::List{}});
      // No requirements, so a captioner with no components at all can be built in this mode.
      r.register_flow("free", summary_flow);
    });
  }
};

// The ComponentConfigError that `build` raises; checks the diagnostics every
// construction and registration error carries.
template <class F>
std::string config_error(F&& build, bool with_cause = false) {
  // Runs build and returns the message of the ComponentConfigError it throws, after checking the
  // debug_info every such error carries; any other exception escapes to gtest and fails the test,
  // and no exception records a failure and returns an empty string.
  try {
    build();
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_EQ(vexo::repr(*e.debug_info.find("stage")), "'configure'");
    EXPECT_EQ(vexo::repr(*e.debug_info.find("modality")), "'video'");
    // Audio-option errors carry the refusal underneath them as their cause, while mode, component
    // and registry errors carry none; with_cause makes each caller state which kind it expects.
    EXPECT_EQ(dynamic_cast<const vexo_core::Exception&>(e).cause() != nullptr, with_cause) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no ComponentConfigError";
  return {};
}

// Keys compare exactly: a different case or a leading space both fall to the generic mode error,
// which lists the registry's keys in registration order.
TEST(HybridConstructionTest, RefusesBadModesAndMissingComponentsWithExactMessages) {
  ScratchModes modes;
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  struct Case {
    Options options;
    std::string message;
  };
  const std::string mode_error =
      "Hybrid video captioner needs a valid pipeline_mode. Use alpha, beta, scene_list, never, "
      "free, or a mode registered with register_flow().";
  const Case cases[] = {
      {{.pipeline_mode = "alpha"},
       "Hybrid video captioner needs a valid video_captioner or image_captioner. Pass at least one "
       "when pipeline_mode is alpha."},
      {{.video_captioner = video, .pipeline_mode = "ALPHA"}, mode_error},
      {{.video_captioner = video, .pipeline_mode = " alpha"}, mode_error},
      {{.video_captioner = video, .pipeline_mode = "beta"},
       "Hybrid video captioner needs a valid transcriber. Pass it when pipeline_mode is beta."},
      {{.video_captioner = video, .pipeline_mode = "scene_list"},
       "Hybrid video captioner needs a valid segmenter. Pass it when pipeline_mode is scene_list."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_error([&] { ScratchCaptioner captioner(c.options); }), c.message);
  }
  // One member of a group is enough: the image captioner alone satisfies alpha.
  EXPECT_NO_THROW(ScratchCaptioner({.image_captioner = std::make_shared<ScriptedImageCaptioner>(),
                                    .pipeline_mode = "alpha"}));
  EXPECT_NO_THROW(ScratchCaptioner({.pipeline_mode = "free"}));
}

TEST(HybridConstructionTest, AnEmptyGroupIsNeverSatisfied) {
  ScratchModes modes;
  // Still the missing-group error, not the error model's refusal of a blank parameter.
  EXPECT_EQ(config_error([] {
              // A video captioner is present, yet the empty group still fails; the message names
              // no member and says component instead.
              ScratchCaptioner captioner({.video_captioner = std::make_shared<ScriptedVideoCaptioner>(),
                                          .pipeline_mode = "never"});
            }),
            "Hybrid video captioner needs a valid component. Pass at least one when pipeline_mode "
            "is never.");
}

TEST(HybridConstructionTest, TheDefaultModeIsTheDirectFlowNeedingOneCaptioner) {
  // The direct flow is registered first, and Options' default pipeline_mode is its key, so a
  // captioner built with no components fails that flow's captioner group.
  EXPECT_EQ(HybridVideoToCaption::flow_registry().modes().front(), "direct_lm_caption");
  EXPECT_EQ(config_error([] { HybridVideoToCaption captioner; }),
            "Hybrid video captioner needs a valid video_captioner or image_captioner. Pass at least "
            "one when pipeline_mode is direct_lm_caption.");
  HybridVideoToCaption by_text({.image_captioner = std::make_shared<ScriptedImageCaptioner>(),
                                .pipeline_mode = "direct_lm_caption"});
  // pipeline_mode is a std::string; its equality with the PipelineMode member shows the text key
  // and the member's value are the same text.
  EXPECT_EQ(by_text.pipeline_mode, PipelineMode::DIRECT_LM_CAPTION);
}

TEST(HybridConstructionTest, TimesAreNotReadAsMinutesUnlessAskedFor) {
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  // Without a denormalize_time keyword the captioner reports false, because the flows answer
  // seconds; only an explicit true turns it on.
  EXPECT_FALSE(HybridVideoToCaption({.video_captioner = video}).denormalize_time());
  EXPECT_TRUE(HybridVideoToCaption({.video_captioner = video, .kwargs = {{"denormalize_time", true}}})
                  .denormalize_time());
}

TEST(HybridConstructionTest, ChecksAudioExtractionOptionsBeforeTheMode) {
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  const std::string option_error =
      "Hybrid video captioner needs a valid audio_extractor_config. Pass a dict of audio "
      "extraction options with valid values.";
  const std::string format_error =
      "Hybrid video captioner needs a valid audio_extractor_config. Use output_format m4a, mp3, "
      "ogg, or wav.";
  struct Case {
    vexo::Value config;
    std::string mode;
    std::string message;  // empty: accepted
  };
  // The last case pairs a refused format with an unknown mode and still gets the format error, so
  // audio options are checked before the mode; ".MP3" is accepted, so the format check allows a
  // leading dot and upper case, and a list instead of a mapping gets the general option error.
  const Case cases[] = {
      {vexo::Map{}, "direct_lm_caption", ""},
      {vexo::Map{{"output_format", ".MP3"}}, "direct_lm_caption", ""},
      {vexo::Map{{"output_format", "flac"}}, "direct_lm_caption", format_error},
      {vexo::Map{{"sample_rate", "fast"}}, "direct_lm_caption", option_error},
      {vexo::List{"mp3"}, "direct_lm_caption", option_error},
      {vexo::Map{{"output_format", "flac"}}, "no_such_mode", format_error},
  };
  for (const Case& c : cases) {
    const Options options{.video_captioner = video, .pipeline_mode = c.mode, .audio_extractor_config = c.config};
    if (c.message.empty()) {
      HybridVideoToCaption captioner(options);
      // An accepted config is stored as given, so ".MP3" stays as written rather than in a
      // normalised form.
      EXPECT_EQ(vexo::repr(captioner.audio_extractor_config), vexo::repr(c.config)) << "kept as given";
    } else {
      EXPECT_EQ(config_error([&] { HybridVideoToCaption captioner(options); }, /*with_cause=*/true),
                c.message);
    }
  }
}

TEST(HybridConstructionTest, TheKeywordFormBindsThroughTheParameterTable) {
  // A shared pointer to a raw pointer is an object handle of the wrong type; the parameter table
  // must refuse it with TypeError before any construction check runs.
  auto video = std::make_shared<BaseVideoToCaption*>(nullptr);  // not a captioner handle
  auto built = HybridVideoToCaption::from_kwargs(
      {{"video_captioner", vexo::Value::object(std::shared_ptr<BaseVideoToCaption>(
                               std::make_shared<ScriptedVideoCaptioner>()))},
       {"pipeline_mode", "direct_lm_caption"}});
  EXPECT_NE(built->video_captioner, nullptr);
  // Text where a handle is expected is a binding TypeError, not a ComponentConfigError.
  EXPECT_THROW(HybridVideoToCaption::from_kwargs({{"segmenter", "not a handle"}}), vexo_core::TypeError);
  EXPECT_THROW(HybridVideoToCaption::from_kwargs({{"video_captioner", vexo::Value::object(video)}}),
               vexo_core::TypeError);
  // A non-text mode is taken by its text form, so 5 and "5" fail with the same unknown-mode
  // message.
  EXPECT_EQ(config_error([] { HybridVideoToCaption::from_kwargs({{"pipeline_mode", 5}}); }),
            config_error([] { HybridVideoToCaption::from_kwargs({{"pipeline_mode", "5"}}); }));
}

TEST(FlowRegistryTest, RefusesBadRequirementsAndLeavesTheRegistryAsItWas) {
  FlowRegistry registry("HybridVideoToCaption");
  // A valid entry is registered first so that, after every refused registration, the test can show
  // that entry is still intact.
  registry.register_flow("mine", summary_flow, vexo::List{"segmenter"});
  const std::string unknown =
      "Hybrid flow registry needs a valid required_components. Unknown component %s; use "
      "image_captioner, keyframe_extractor, segmenter, transcriber, or video_captioner.";
  // Builds the unknown-name message by putting the offending name where the placeholder stands.
  const auto with = [&](std::string name) { return unknown.substr(0, unknown.find("%s")) + name + unknown.substr(unknown.find("%s") + 2); };
  const std::string item_kind =
      "Hybrid flow registry needs a valid required_components. Use component names, or tuples of "
      "component names where any one of them is enough.";
  struct Case {
    vexo::Value required;
    std::string message;
  };
  // Inside a group, the non-text 5 is reported by its text form as an unknown name, while a
  // top-level 5 or a mapping item gets the item-kind error instead.
  const Case cases[] = {
      {vexo::List{"captioner"}, with("captioner")},
      {vexo::List{"audio_extractor"}, with("audio_extractor")},
      {vexo::List{vexo::List{"segmenter", 5}}, with("5")},
      {vexo::List{5}, item_kind},
      {vexo::List{"segmenter", vexo::Map{}}, item_kind},
  };
  auto logger = vexo_core::LoggerManager().get_logger(std::string(CORE_MODULE));
  // The capture proves refused registrations never reach the overwrite warning, which is logged
  // only when a valid entry replaces an existing key.
  vexo_testing::ScopedLogCapture capture(logger);
  for (const Case& c : cases) {
    EXPECT_EQ(config_error([&] { registry.register_flow("mine", summary_flow, c.required); }), c.message);
  }
  EXPECT_TRUE(capture.handler().messages().empty()) << "a refused registration warns about nothing";
  ASSERT_EQ(registry.modes(), std::vector<std::string>{"mine"});
  // The entry left after all the refusals still holds exactly the one requirement registered
  // first.
  const auto& kept = *registry.find("mine")->required_components;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::get<std::string>(kept[0]), "segmenter");
}

TEST(FlowRegistryTest, OverwritingWarnsAndKeepsTheKeysPlace) {
  auto& base = HybridVideoToCaption::flow_registry();
  const std::vector<std::string> before = base.modes();
  const FlowEntry original = *base.find("direct_lm_caption");
  auto logger = vexo_core::LoggerManager().get_logger(std::string(CORE_MODULE));
  vexo_testing::ScopedLogCapture capture(logger);
  // Re-registers the direct flow with its own handler and the same captioner group, so the shared
  // base registry behaves as before for every later test.
  HybridVideoToCaption::register_flow(std::string(PipelineMode::DIRECT_LM_CAPTION.value()), original.handler,
                                      vexo::List{vexo::List{"video_captioner", "image_captioner"}});
  // The warning names the owning class, taken from the registry's class_name.
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"register_flow: mode 'direct_lm_caption' already exists in "
                                     "HybridVideoToCaption and will be overwritten."});
  // Replacement keeps the key in place, so the mode order is unchanged.
  EXPECT_EQ(base.modes(), before);
}

TEST(FlowRegistryTest, EachClassKeepsItsOwnCopyFromItsFirstUse) {
  // Forces the subclass's copy now, before base_only exists on the base registry.
  DerivedCaptioner::flow_registry();  // the subclass's copy is made now
  HybridVideoToCaption::register_flow("base_only", summary_flow);
  DerivedCaptioner::flow_registry().register_flow("derived_only", summary_flow);

  // Flows registered without requirements let both classes build with no components in their own
  // modes.
  EXPECT_NO_THROW(HybridVideoToCaption({.pipeline_mode = "base_only"}));
  EXPECT_NO_THROW(DerivedCaptioner({.pipeline_mode = "derived_only"}));
  // Each error mentions pipeline_mode, meaning the mode is unknown to that class's registry:
  // neither registry sees keys added to the other after the copy.
  EXPECT_NE(config_error([] { DerivedCaptioner({.pipeline_mode = "base_only"}); }).find("pipeline_mode"),
            std::string::npos);
  EXPECT_NE(config_error([] { HybridVideoToCaption({.pipeline_mode = "derived_only"}); }).find("pipeline_mode"),
            std::string::npos);
  // The built-in flows came along with the copy.
  EXPECT_NO_THROW(DerivedCaptioner({.video_captioner = std::make_shared<ScriptedVideoCaptioner>()}));
}

// --- dispatch ---------------------------------------------------------------------

struct SeenByFlow {
  // Filled by the recording flow at each dispatch; held by shared pointer because the handler
  // stays in the registry after the test ends.
  std::vector<FlowContext*> contexts;
  std::vector<vexo::Kwargs> kwargs;
  std::vector<std::shared_ptr<BaseAudioToText>> transcribers;
};

// The handler records the context's address, the options it was given and the context's
// transcriber at call time, then answers a fixed summary.
FlowHandler recording_flow(std::shared_ptr<SeenByFlow> seen) {
  return [seen](FlowContext& ctx, vexo_inference::AttachmentPtr, const schema::Caption&,
                vexo::Kwargs kwargs) -> asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> {
    seen->contexts.push_back(&ctx);
    seen->kwargs.push_back(kwargs);
    seen->transcribers.push_back(ctx.transcriber);
    vexo_core::VideoCaptionMetadata m;
    m.video_summary = "seen";
    co_return m;
  };
}

// A transcriber that does nothing; the test only compares its identity.
class StubTranscriber : public BaseAudioToText {
 public:
  StubTranscriber() : BaseAudioToText("StubTranscriber") {}
};

TEST(HybridDispatchTest, AwaitsTheFlowWithOneContextAndTheDurationFirst) {
  auto seen = std::make_shared<SeenByFlow>();
  ScratchCaptioner::flow_registry().register_flow("recording", recording_flow(seen));
  // The recording mode has no requirements, so no components are needed to build this captioner.
  ScratchCaptioner captioner({.pipeline_mode = "recording"});
  auto first = std::make_shared<StubTranscriber>();
  // Set before the first conversion, so the flow context built then takes this transcriber.
  captioner.transcriber = first;  // before the first conversion: seen

  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("ScratchCaptioner"));
  const auto video = vexo::Value(modality_converter::testing::tiny_mp4());
  // The caller passes video_duration 99 and a language; the recorded options show how dispatch
  // places video_duration ahead of them.
  auto r = testing::run(captioner.convert(video, {{"language", "English"}, {"video_duration", 99}}));
  EXPECT_EQ(r.result, "seen");
  // Replaced after the context exists; the context keeps the first transcriber, as the recorded
  // values show.
  captioner.transcriber = std::make_shared<StubTranscriber>();  // after: not seen
  testing::run(captioner.convert(video));

  ASSERT_EQ(seen->contexts.size(), 2u);
  // Both conversions got the same context object, the one _get_flow_context returns.
  EXPECT_EQ(seen->contexts[0], seen->contexts[1]);
  EXPECT_EQ(seen->contexts[0], &captioner._get_flow_context());
  // The context's processors pointer is the captioner's own cache, so the flows and the direct
  // getters share built processors.
  EXPECT_EQ(seen->contexts[0]->processors, captioner._internal_processors) << "one cache";
  EXPECT_EQ(seen->transcribers[0], first);
  EXPECT_EQ(seen->transcribers[1], first);
  // The probe cannot read this stub's duration: null, and the caller's value is dropped.
  EXPECT_EQ(vexo::repr(vexo::Value(seen->kwargs[0])), "{'video_duration': None, 'language': 'English'}");
  const auto messages = capture.handler().messages();
  // Dispatch logs the chosen mode on the logger named by the class name given to the constructor.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "HybridVideoToCaption dispatching to flow: 'recording'"),
            messages.end());
}

FlowHandler throwing_flow(std::exception_ptr error) {
  return [error](FlowContext&, vexo_inference::AttachmentPtr, const schema::Caption&,
                 vexo::Kwargs) -> asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> {
    // Thrown inside the coroutine body, so the error appears only when dispatch awaits the flow,
    // inside its guard.
    std::rethrow_exception(error);
    co_return std::nullopt;
  };
}

TEST(HybridDispatchTest, TranslatesForeignFlowFailuresAndPassesTheRest) {
  const auto video = vexo::Value(modality_converter::testing::tiny_mp4());
  // Each call replaces the "failing" entry with the given handler, builds a fresh captioner and
  // returns what the conversion threw, or null if it finished.
  const auto failure_of = [&](FlowHandler handler) -> std::exception_ptr {
    ScratchCaptioner::flow_registry().register_flow("failing", std::move(handler));
    ScratchCaptioner captioner({.pipeline_mode = "failing"});
    try {
      testing::run(captioner.convert(video));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };

  // A KeyError is foreign to the library, so the guard wraps it in MediaOperationFailedError whose
  // cause is the exact same exception pointer.
  const auto lookup = std::make_exception_ptr(vexo_core::KeyError("'segments'"));
  try {
    std::rethrow_exception(failure_of(throwing_flow(lookup)));
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_STREQ(e.what(),
                 "The hybrid video caption operation failed: the caption flow failed unexpectedly. "
                 "Check the media input and processing options, then try again.");
    EXPECT_EQ(dynamic_cast<const vexo_core::Exception&>(e).cause(), lookup);
  }
  // A flow whose handler hands back an empty awaitable fails inside the same guard.
  const FlowHandler no_awaitable = [](FlowContext&, vexo_inference::AttachmentPtr, const schema::Caption&,
                                      vexo::Kwargs) {
    // A default-constructed awaitable, not a coroutine; awaiting it fails, and the guard reports
    // that failure with error_type TypeError in its debug_info.
    return asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>>{};
  };
  const std::exception_ptr empty = failure_of(no_awaitable);
  ASSERT_TRUE(empty);
  try {
    std::rethrow_exception(empty);
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_STREQ(e.what(),
                 "The hybrid video caption operation failed: the caption flow failed unexpectedly. "
                 "Check the media input and processing options, then try again.");
    EXPECT_EQ(e.debug_info.at("error_type"), "TypeError");
  } catch (...) {
    ADD_FAILURE() << "escaped the guard: " << vexo::exception_type_name(std::current_exception());
  }
  const auto aborted = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  // A cancellation, as an operation_aborted system_error, comes out as the very same exception
  // pointer, neither wrapped nor copied.
  EXPECT_EQ(failure_of(throwing_flow(aborted)), aborted) << "cancellation passes untouched";

  // A flow answering none: the base class reports the missing caption.
  const FlowHandler none = [](FlowContext&, vexo_inference::AttachmentPtr, const schema::Caption&,
                              vexo::Kwargs) -> asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> {
    co_return std::nullopt;
  };
  // The flow completes but answers nothing, so the error comes from the base class's result check,
  // not from the dispatch guard.
  EXPECT_THROW(std::rethrow_exception(failure_of(none)), exceptions::MediaResultOperationError);
}

TEST(HybridDispatchTest, AModeChangedToAnUnknownKeyIsAPlainKeyError) {
  HybridVideoToCaption captioner({.video_captioner = std::make_shared<ScriptedVideoCaptioner>()});
  // Changing the field after construction skips the construction checks; the lookup at dispatch
  // then fails outside the guard.
  captioner.pipeline_mode = "gone";
  try {
    testing::run(captioner.convert(vexo::Value(modality_converter::testing::tiny_mp4())));
    ADD_FAILURE() << "no error";
  } catch (const vexo_core::BaseError& e) {
    ADD_FAILURE() << "translated: " << e.what();
  } catch (const vexo_core::KeyError& e) {
    EXPECT_STREQ(e.what(), "'gone'");
  }
}

// --- utility processors -------------------------------------------------------

TEST(HybridProcessorsTest, WithoutGStreamerTheAudioExtractorIsNoneAndTheOthersRaise) {
  // Makes the media backend unavailable for this test's scope.
  media_toolkit::ScopedGstUnavailableForTesting no_gst;
  HybridVideoToCaption captioner({.video_captioner = std::make_shared<ScriptedVideoCaptioner>()});
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("HybridVideoToCaption"));

  EXPECT_EQ(captioner._get_audio_extractor(), nullptr);
  EXPECT_EQ(captioner._get_audio_extractor(), nullptr);
  // Both direct calls warn, because a failed build stores nothing and the second call tries again.
  ASSERT_EQ(capture.handler().messages().size(), 2u) << "direct calls try again";
  const std::string warning = capture.handler().messages()[0];
  // The warning names the processor class and, in brackets, the error class that stopped the
  // build.
  EXPECT_TRUE(warning.starts_with("Could not load GstAudioExtractionProcessor (MediaBackendUnavailableError). "))
      << warning;
  EXPECT_TRUE(warning.ends_with(
      "). This usually means GStreamer or its development files are missing from this build (build "
      "with -DVEXO_WITH_GSTREAMER=ON). On Ubuntu/Debian, try: 'sudo apt-get install "
      "libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base "
      "gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly "
      "gstreamer1.0-libav'"))
      << warning;
  EXPECT_FALSE(captioner._internal_processors->contains(UTILITY_AUDIO_EXTRACTOR));

  FlowContext& ctx = captioner._get_flow_context();
  // Through the context the first lookup warns once and stores a null entry; the second returns
  // that cached null without warning.
  EXPECT_EQ(ctx.get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
  EXPECT_EQ(ctx.get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
  // The direct getter now finds the stored null too, so the count stays at three.
  EXPECT_EQ(captioner._get_audio_extractor(), nullptr);
  EXPECT_EQ(capture.handler().messages().size(), 3u) << "through the context: once, then cached";

  for (const auto key : {UTILITY_VIDEO_CLIPPER, UTILITY_FRAME_SAMPLER}) {
    // The clipper and the sampler raise the backend error on every lookup and leave no entry, so
    // each lookup builds again.
    EXPECT_THROW(ctx.get_processor(key), exceptions::MediaBackendUnavailableError) << key;
    EXPECT_THROW(ctx.get_processor(key), exceptions::MediaBackendUnavailableError) << "tries again";
    EXPECT_FALSE(captioner._internal_processors->contains(key));
  }
}

TEST(HybridProcessorsTest, BuildsEachProcessorOnceForBothAccessPaths) {
  // Building real processors needs GStreamer, so the test is skipped without it.
  if (!media_toolkit::GST_AVAILABLE) GTEST_SKIP() << "GStreamer is not available in this build";
  HybridVideoToCaption captioner({.video_captioner = std::make_shared<ScriptedVideoCaptioner>(),
                                  .audio_extractor_config = vexo::Map{{"output_format", "wav"}}});
  FlowContext& ctx = captioner._get_flow_context();
  auto extractor = ctx.get_processor(UTILITY_AUDIO_EXTRACTOR);
  ASSERT_NE(extractor, nullptr);
  // The context and the direct getter return one shared extractor, built once.
  EXPECT_EQ(captioner._get_audio_extractor(), extractor);
  auto clipper = captioner._get_video_clipper();
  EXPECT_EQ(ctx.get_processor(UTILITY_VIDEO_CLIPPER), clipper);

  // The first rate that builds the sampler stays: the flows' 1 per second...
  auto sampler = ctx.get_processor(UTILITY_FRAME_SAMPLER);
  // The context built the sampler first, at the flows' one frame per second; a later direct
  // request for 5 gets that same sampler.
  EXPECT_EQ(captioner._get_frame_sampler(5), sampler);
  // ...or a direct call's, which the flows then use.
  HybridVideoToCaption other({.video_captioner = std::make_shared<ScriptedVideoCaptioner>()});
  // Here a direct call builds the sampler first at 5, and the context then returns it to the
  // flows.
  auto five = other._get_frame_sampler(5);
  EXPECT_EQ(other._get_flow_context().get_processor(UTILITY_FRAME_SAMPLER), five);
#if VEXO_MM_HAVE_GST_PROCESSORS
  // The built samplers keep their first rates, 1 and 5.
  EXPECT_EQ(std::dynamic_pointer_cast<media_toolkit::GstStillFrameSampler>(sampler)->target_fps(), 1.0);
  EXPECT_EQ(std::dynamic_pointer_cast<media_toolkit::GstStillFrameSampler>(five)->target_fps(), 5.0);
#endif
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
