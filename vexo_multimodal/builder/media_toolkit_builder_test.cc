// The media toolkit builder against a scratch registry (two families, their
// backends and a composite), then with the library's own registry.
#include "vexo_multimodal/builder/media_toolkit_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/value/value_json.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::builder {
namespace {

using namespace media_toolkit;
using namespace media_toolkit::testing;
using ::testing::ElementsAre;

// A composite test class that stores the constructor options it receives. Its _process returns the
// input unchanged.
class Segmenter : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  // With MediaToolkit as a virtual base, this most-derived class constructs it directly, with its
  // name and the default mimetypes.
  explicit Segmenter(vexo::Kwargs kwargs = {})
      : MediaToolkit("Segmenter", MediaToolkit::SUPPORTED_MIMETYPES()), given(std::move(kwargs)) {}
  static std::shared_ptr<Segmenter> from_kwargs(const vexo::Kwargs& kwargs) {
    return std::make_shared<Segmenter>(kwargs);
  }
  vexo::Kwargs given;

 protected:
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

// "AudioExtractionProcessor" (FamilyA) with "gstreamer", its default;
// "VideoClipProcessor" (FamilyB) with "gstreamer"; the composite "Segmenter";
// the plain class "Plain".
class MediaToolkitBuilderTest : public ::testing::Test {
 protected:
  // The capture is attached to the same logger name the builder uses, so each test sees exactly
  // the builder's info lines. The registrations give the sorted name list checked in the first
  // test.
  MediaToolkitBuilderTest()
      : capture_(vexo_core::LoggerManager().get_logger(
            "vexo_multimodal.builder.media_toolkit_builder")) {
    // Adds BackendSelectableProcessor itself, which is why that name appears among the registered
    // classes.
    backend_selectable_processor::register_classes(registry_);
    registry_.define(describe<FamilyA, BackendSelectableProcessor>("AudioExtractionProcessor",
                                                                   "tests.families"));
    registry_.define(
        describe<FamilyB, BackendSelectableProcessor>("VideoClipProcessor", "tests.families"));
    // Each family gets one backend class under the key "gstreamer". That key is the only entry in
    // the "Available" lists the findings show.
    registry_.define(backend_class<Impl<1, FamilyA>, FamilyA>("GstAudio", "gstreamer", true));
    registry_.define(backend_class<Impl<2, FamilyB>, FamilyB>("GstClip", "gstreamer", true));
    registry_.define_mixin(composite_mixin_class());
    registry_.define(describe<Segmenter, CompositeMediaMixin, MediaToolkit>("Segmenter", "tests"));
    registry_.define(describe<Impl<3, MediaToolkit>, MediaToolkit>("Plain", "tests"));
  }

  std::vector<MediaToolkitPtr> bulk(const std::string& yaml) {
    return build_media_toolkit_bulk(registry_, vexo::load_yaml(yaml).as_list());
  }
  // Returns the bulk call's ValueError text. It also checks that the error is a plain ValueError
  // rather than a BaseError subclass. If the call builds instead of throwing, the test fails and
  // an empty string comes back.
  std::string refusal(const std::string& yaml) {
    try {
      bulk(yaml);
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr) << "a plain ValueError";
      return e.what();
    }
    ADD_FAILURE() << "built: " << yaml;
    return {};
  }

  MediaToolkitRegistry registry_;
  vexo_testing::ScopedLogCapture capture_;
};

// Each case shows that all findings of all entries arrive in one message, in entry order. Within
// an entry they follow check order.
TEST_F(MediaToolkitBuilderTest, ValidationCollectsEveryFindingBeforeBuildingAnything) {
  const std::string registered =
      "['AudioExtractionProcessor', 'BackendSelectableProcessor', 'GstAudio', 'GstClip', "
      "'Plain', 'Segmenter', 'VideoClipProcessor']";
  // The cases cover four paths. First, a missing name together with another entry's bad backend.
  // Second, one entry giving a backend finding, an unknown override key and a null override shown
  // as 'None'. Third, the kwargs type checked before registration, and a numeric name printed as
  // '7'. Fourth, a non-mapping override, a non-mapping entry and a redacted missing-name entry.
  const struct {
    std::string yaml;
    std::string message;
  } cases[] = {
      {"- {kwargs: {}}\n- {name: AudioExtractionProcessor, kwargs: {backend: ffmpeg}}",
       "Invalid specs:\n"
       "  - spec[0]: missing 'name' field: {'kwargs': {}}\n"
       "  - spec[1] 'AudioExtractionProcessor': backend 'ffmpeg' is not registered. Available: "
       "['gstreamer']"},
      {"- {name: Segmenter, kwargs: {backend: gstreamer}, processor_backends: {VideoClipProcessor: "
       "ffmpeg}}\n"
       "- {name: AudioExtractionProcessor, kwargs: {backend: x}, processor_backends: "
       "{Nope: gstreamer, VideoClipProcessor: null}}",
       "Invalid specs:\n"
       "  - spec[0] 'Segmenter': processor_backends['VideoClipProcessor']: backend 'ffmpeg' is "
       "not registered. Available: ['gstreamer']\n"
       "  - spec[1] 'AudioExtractionProcessor': backend 'x' is not registered. Available: "
       "['gstreamer']\n"
       "  - spec[1] 'AudioExtractionProcessor': processor_backends key 'Nope' is an unknown class "
       "name\n"
       "  - spec[1] 'AudioExtractionProcessor': processor_backends['VideoClipProcessor']: backend "
       "'None' is not registered. Available: ['gstreamer']"},
      {"- {name: Missing, kwargs: [1]}\n- {name: Missing}\n- {name: 7}",
       "Invalid specs:\n"
       "  - spec[0] 'Missing': 'kwargs' must be a dict, got list\n"
       "  - spec[1]: unknown class name 'Missing'. Available: " + registered + "\n"
       "  - spec[2]: unknown class name '7'. Available: " + registered},
      {"- {name: Plain, processor_backends: [VideoClipProcessor]}\n- [name, Plain]\n- {x: 1, "
       "kwargs: {api_key: sk-secret, segment: 2}}",
       "Invalid specs:\n"
       "  - spec[0] 'Plain': 'processor_backends' must be a dict, got list\n"
       "  - spec[1]: must be a dict, got list\n"
       "  - spec[2]: missing 'name' field: {'x': 1, 'kwargs': {'api_key': 'REDACTED', 'segment': "
       "'REDACTED'}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.yaml), c.message) << c.yaml;
  // Validation throws before the build loop starts, so not one info line is written for any case.
  EXPECT_TRUE(capture_.handler().messages().empty()) << "nothing is built or logged";
}

TEST_F(MediaToolkitBuilderTest, BuildPassHandsBackendsAndOverridesOn) {
  // An empty list passes validation and builds nothing, so nothing is logged.
  EXPECT_TRUE(bulk("[]").empty());
  EXPECT_TRUE(capture_.handler().messages().empty());

  // The five entries cover five situations: a backend plus an extra option, and a composite with a
  // backend and empty overrides. They also cover a composite with only overrides, a backend class
  // given an unknown selector, and null kwargs.
  const vexo::Value specs = vexo::load_yaml(
      "- {name: AudioExtractionProcessor, kwargs: {backend: gstreamer, rate: 16000}}\n"
      "- {name: Segmenter, kwargs: {backend: ffmpeg, segment_durations: [2.0]}, "
      "processor_backends: {}}\n"
      "- {name: Segmenter, processor_backends: {VideoClipProcessor: gstreamer}}\n"
      "- {name: GstAudio, kwargs: {backend: anything}}\n"
      "- {name: Plain, kwargs: null}");
  // A deep copy, compared after the build to show that removing "backend" touched only the
  // builder's own copy.
  const vexo::Value before = specs;
  const auto built = build_media_toolkit_bulk(registry_, specs.as_list());
  ASSERT_EQ(built.size(), 5u);
  EXPECT_EQ(specs, before) << "the build entries keep their backend entries";

  // The gstreamer selector resolves the family to its backend class. That class receives only the
  // remaining option, without "backend".
  EXPECT_EQ(built[0]->class_name(), "Impl1");
  using AudioBackend = Impl<1, FamilyA>;
  EXPECT_EQ(std::dynamic_pointer_cast<AudioBackend>(built[0])->given,
            (vexo::Kwargs{{"rate", 16000}}));
  const auto first = std::dynamic_pointer_cast<Segmenter>(built[1]);
  ASSERT_TRUE(first);
  // The composite receives the backend as its own argument, not inside its options, even though
  // "ffmpeg" is not a registered backend of any family.
  EXPECT_EQ(first->backend, "ffmpeg") << "a composite keeps the backend for its processors";
  EXPECT_EQ(first->given, (vexo::Kwargs{{"segment_durations", vexo::List{2.0}}}));
  const auto second = std::dynamic_pointer_cast<Segmenter>(built[2]);
  // The override routes the VideoClipProcessor family to its gstreamer backend class.
  EXPECT_EQ(second->get_processor("VideoClipProcessor")->class_name(), "Impl2");
  // Validation let the unknown "anything" selector through for this backend class, and building it
  // gives the class itself.
  EXPECT_EQ(built[3]->class_name(), "Impl1") << "a backend class ignores the selector";
  // One line per built entry, in order; entries without a backend log "default".
  EXPECT_THAT(capture_.handler().messages(),
              ElementsAre("Building media toolkit component class_name=AudioExtractionProcessor "
                          "backend=gstreamer",
                          "Building media toolkit component class_name=Segmenter backend=ffmpeg",
                          "Building media toolkit component class_name=Segmenter backend=default",
                          "Building media toolkit component class_name=GstAudio backend=anything",
                          "Building media toolkit component class_name=Plain backend=default"));

  // These collisions are caught in the build pass and raise TypeError, not the collected
  // ValueError.
  for (const auto& [yaml, message] : std::vector<std::pair<std::string, std::string>>{
           {"- {name: Plain, kwargs: {class_name: Plain}}",
            "build_media_toolkit() got multiple values for argument 'class_name'"},
           {"- {name: Plain, kwargs: {processor_backends: {}}}",
            "build_media_toolkit() got multiple values for keyword argument 'processor_backends'"},
       }) {
    try {
      bulk(yaml);
      ADD_FAILURE() << yaml;
    } catch (const vexo_core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// The single form does no validation of its own, so the toolkit's own errors reach the caller
// unchanged.
TEST_F(MediaToolkitBuilderTest, SingleFormPassesTheToolkitsErrors) {
  EXPECT_EQ(build_media_toolkit(registry_, "AudioExtractionProcessor")->class_name(), "Impl1");
  // A non-composite ignores the overrides even though "nope" is no backend.
  EXPECT_EQ(build_media_toolkit(registry_, "AudioExtractionProcessor",
                                constants::MediaBackend::GSTREAMER,
                                vexo::Map{{"VideoClipProcessor", "nope"}})
                ->class_name(),
            "Impl1")
      << "a processor drops the overrides";
  // An unregistered backend fails inside MediaToolkit::build with a ComponentConfigError.
  try {
    build_media_toolkit(registry_, "AudioExtractionProcessor", "ffmpeg");
    ADD_FAILURE();
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "AudioExtractionProcessor needs a valid backend. Select one of the registered "
              "backends: ['gstreamer'].");
  }
  try {
    build_media_toolkit(registry_, "Nope");
    ADD_FAILURE();
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Media toolkit needs a valid class_name. Select a registered media toolkit class.");
  }
  // A non-mapping override is refused by the builder. A mapping with an unknown backend is refused
  // when the composite configures its processors.
  for (const auto& [overrides, message] : std::vector<std::pair<vexo::Value, std::string>>{
           {vexo::List{"VideoClipProcessor"}, "'processor_backends' must be a dict, got list"},
           {vexo::Map{{"VideoClipProcessor", "ffmpeg"}},
            "VideoClipProcessor does not support backend 'ffmpeg'. Available backends: "
            "['gstreamer']"}}) {
    try {
      build_media_toolkit(registry_, "Segmenter", {}, overrides);
      ADD_FAILURE();
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Every attempt is logged, the failing ones too, because logging precedes building; six calls
  // give six lines.
  EXPECT_THAT(capture_.handler().messages(),
              ElementsAre("Building media toolkit component class_name=AudioExtractionProcessor "
                          "backend=default",
                          "Building media toolkit component class_name=AudioExtractionProcessor "
                          "backend=gstreamer",
                          "Building media toolkit component class_name=AudioExtractionProcessor "
                          "backend=ffmpeg",
                          "Building media toolkit component class_name=Nope backend=default",
                          "Building media toolkit component class_name=Segmenter backend=default",
                          "Building media toolkit component class_name=Segmenter backend=default"));
}

// Uses the library's own registry; skipped when a needed family has no backend compiled in.
TEST(MediaToolkitBuilderLibrary, BulkBuildsAnExtractorAndASegmenterWithClipOverrides) {
  for (const char* family : {"AudioExtractionProcessor", "VideoClipProcessor"}) {
    if (MediaToolkit::available_backends_for(family).empty()) {
      GTEST_SKIP() << family << " has no backend in this build";
    }
  }
  const auto built = build_media_toolkit_bulk(vexo::load_yaml(R"(
- name: AudioExtractionProcessor
- name: FixedDurationSegmenter
  kwargs: {segment_durations: [2.0], backend: gstreamer}
  processor_backends: {VideoClipProcessor: gstreamer}
)").as_list());
  ASSERT_EQ(built.size(), 2u);
  // With no backend given, the family builds its default backend class.
  EXPECT_EQ(built[0]->class_name(), "GstAudioExtractionProcessor");
  auto* segmenter = dynamic_cast<CompositeMediaMixin*>(built[1].get());
  ASSERT_TRUE(segmenter);
  EXPECT_EQ(built[1]->class_name(), "FixedDurationSegmenter");
  EXPECT_EQ(segmenter->get_processor("VideoClipProcessor")->class_name(), "GstVideoClipProcessor");
  // The composite records the override as its only processor-backend route.
  const std::vector<std::pair<std::string, BackendKey>> routes{{"VideoClipProcessor", "gstreamer"}};
  EXPECT_EQ(segmenter->processor_backend_map(), routes);
}

}  // namespace
}  // namespace vexo_multimodal::builder
