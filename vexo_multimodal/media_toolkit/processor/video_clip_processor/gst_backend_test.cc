/*
 * Tests the video clip window rule, the two settings records that carry it and the GStreamer clip
 * processor that uses them. One shared table of window cases runs through both records. The
 * per-call record reports failures as MediaOperationConfigError. The constructor record reports
 * them as ComponentConfigError, with the location renamed to default_windows. Later tests check
 * how the processor merges passed windows into its config, and how it resolves one call's windows
 * against its stored defaults. They also check that it demands windows before it touches any
 * attachment.
 */
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/vexo_core/concurrency.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::media_toolkit {
namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaOperationConfigError;

using vexo::List;
using vexo::Value;

// NaN and infinity feed the "finite and nonnegative" rows; NaN matters because it fails both a < 0
// and a >= bound comparison, so only the explicit finiteness test rejects it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the list-of-pairs shape both records accept: windows({{5, 12}}) gives List{List{5, 12}}.
// Input order and duplicates are kept, so the "overlapping, repeated, unordered" row reaches the
// rule as written.
Value windows(std::initializer_list<std::pair<Value, Value>> pairs) {
  List out;
  for (const auto& [a, b] : pairs) out.push_back(List{a, b});
  return out;
}

// One table row: an empty parameter means the windows must validate in both records, anything else
// means both must fail.
struct Case {
  const char* label;
  Value windows;
  // Empty: valid.
  std::string parameter;
  // The rule's own text, which both wrappers place after "Check the ... options: ".
  std::string reason;
};

// The same rows hold for both records: the per-call "windows" and the
// constructor's "default_windows".
const Case kCases[] = {
    {"one window", windows({{5, 12}}), "", ""},
    {"overlapping, repeated, unordered", windows({{10, 15}, {0, 2}, {0, 2}, {1, 11}}), "", ""},
    {"negative zero counts as 0", windows({{-0.0, 1}}), "", ""},
    {"just under the bound", windows({{0, 9223372036.854774}}), "", ""},
    {"empty", List{}, "windows", "windows must not be empty"},
    {"negative start", windows({{-1, 2}}), "windows", "window timestamps must be finite and nonnegative"},
    {"NaN end", windows({{0, kNan}}), "windows", "window timestamps must be finite and nonnegative"},
    {"infinite end", windows({{0, kInf}}), "windows", "window timestamps must be finite and nonnegative"},
    {"start at the bound", windows({{9223372036.854776, 9.3e9}}), "windows",
     "window timestamps must be less than 9223372036.854776 seconds"},
    {"end equal to start", windows({{3, 3}}), "windows", "window end must be > start"},
    {"end before start", windows({{0, 1}, {4, 2}}), "windows", "window end must be > start"},
    {"start tested before end", windows({{-1, kNan}}), "windows",
     "window timestamps must be finite and nonnegative"},
    {"not a number inside a window", List{List{0, "x"}}, "windows.0.1",
     "Input should be a valid number"},
    {"not a list", Value("0-2"), "windows", "Input should be a valid list"},
};

// Moves an error location from the per-call field to the constructor field, keeping any suffix:
// "windows.0.1" with "default_windows" becomes "default_windows.0.1". rfind at position 0 is a
// starts-with test, so other locations come back unchanged.
std::string renamed(const std::string& parameter, const std::string& field) {
  if (parameter.rfind("windows", 0) != 0) return parameter;
  return field + parameter.substr(std::string("windows").size());
}

// Valid rows must store equal windows in both records. Invalid rows must make each create throw
// its own wrapper, keeping the validation error as cause. model_validate must still throw the raw
// ValidationError.
TEST(VideoClipWindowsTest, BothRecordsApplyTheWindowRule) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.parameter.empty()) {
      const auto call = GstVideoClipProcessConfig::create({{"windows", c.windows}});
      const auto config = GstVideoClipConfig::create({{"default_windows", c.windows}});
      ASSERT_TRUE(config.default_windows.has_value());
      EXPECT_EQ(call.windows, *config.default_windows);
      // The four-pair row keeps four pairs, showing the rule neither sorts, merges nor drops the
      // repeated {0, 2}.
      EXPECT_EQ(call.windows.size(), c.windows.as_list().size());
      continue;
    }
    try {
      GstVideoClipProcessConfig::create({{"windows", c.windows}});
      ADD_FAILURE() << "no error";
    } catch (const MediaOperationConfigError& e) {
      // For the "empty" row this reads "Video clipping requires windows. Check the process_config
      // options: windows must not be empty."
      EXPECT_EQ(std::string(e.what()), "Video clipping requires " + c.parameter +
                                           ". Check the process_config options: " + c.reason + ".");
      EXPECT_NE(e.cause(), nullptr);
    }
    const std::string parameter = renamed(c.parameter, "default_windows");
    try {
      GstVideoClipConfig::create({{"default_windows", c.windows}});
      ADD_FAILURE() << "no error";
    } catch (const ComponentConfigError& e) {
      // The constructor wording is "needs a valid" plus the renamed location, and the subject
      // names GstVideoClipConfig.
      EXPECT_EQ(std::string(e.what()), "Video clipping needs a valid " + parameter +
                                           ". Check the GstVideoClipConfig options: " + c.reason +
                                           ".");
      EXPECT_NE(e.cause(), nullptr);
    }
    // Only direct construction is translated.
    EXPECT_THROW(GstVideoClipProcessConfig::model_validate({{"windows", c.windows}}),
                 vexo::records::ValidationError);
  }
}

// Shape errors rather than window errors: a missing required field, an unknown key, and the
// per-call field name given to the constructor record. Both schemas forbid extra keys, and an
// unknown key is reported against the whole record (process_config or config).
TEST(VideoClipWindowsTest, RecordShapeErrors) {
  struct Row {
    vexo::Kwargs call_fields;
    std::string call_message;
  };
  const Row rows[] = {
      {{}, "Video clipping requires windows. Check the process_config options: Field required."},
      {{{"windows", windows({{0, 1}})}, {"fps", 1}},
       "Video clipping requires process_config. Check the process_config options: fps is not a "
       "supported option."},
  };
  for (const Row& r : rows) {
    try {
      GstVideoClipProcessConfig::create(r.call_fields);
      ADD_FAILURE() << "no error";
    } catch (const MediaOperationConfigError& e) {
      EXPECT_EQ(std::string(e.what()), r.call_message);
    }
  }
  try {
    GstVideoClipConfig::create({{"windows", windows({{0, 1}})}});
    ADD_FAILURE() << "no error";
  } catch (const ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Video clipping needs a valid config. Check the GstVideoClipConfig options: windows "
              "is not a supported option.");
  }

  // Absent default windows are valid; inherited settings are read.
  const auto config = GstVideoClipConfig::create({{"timeout", 5}, {"default_windows", Value()}});
  EXPECT_FALSE(config.default_windows.has_value());
  // timeout is not declared by GstVideoClipConfig; it comes from the GstBaseConfig schema it
  // inherits.
  EXPECT_EQ(config.timeout, 5);

  // The per-call record is immutable.
  auto call = GstVideoClipProcessConfig::create({{"windows", windows({{0, 1}})}});
  // set validates like construction, and the next check shows the failed assignment leaves {0, 1}
  // in place.
  EXPECT_THROW(call.set("windows", windows({{2, 3}})), vexo::records::ValidationError);
  EXPECT_EQ(call.windows, (ClipWindows{{0, 1}}));
}


// The message of the library error `call` raises ("" when none).
std::string message_of(const std::function<void()>& call) {
  // Only vexo_core::BaseError is caught; any other exception leaves the lambda and fails the test.
  try {
    call();
  } catch (const vexo_core::BaseError& e) {
    return e.what();
  }
  return "";
}

// make takes windows plus a config given as a map, a GstVideoClipConfig record or nothing; passed
// windows become the config's default_windows.
TEST(GstVideoClipProcessorTest, ConstructionTakesWindowsAndConfig) {
  // `windows` wins over the config's default windows; the other fields stay.
  auto p = GstVideoClipProcessor::make(windows({{0, 5}}), vexo::Map{{"default_windows", windows({{1, 2}})}, {"timeout", 60}});
  // The map's {1, 2} is replaced by the passed {0, 5}.
  EXPECT_EQ(p->clip_config().default_windows, (ClipWindows{{0, 5}}));
  EXPECT_EQ(p->clip_config().timeout, 60);

  // A record is kept as the same object until windows replace it; the
  // caller's record never changes.
  const Value given = vexo::records::to_value(GstVideoClipConfig::create({{"audio_passthrough", false}}));
  auto same = GstVideoClipProcessor::make({}, given);
  // With no windows, the processor holds the caller's record object itself, compared by pointer.
  EXPECT_EQ(same->config_ptr(), vexo::records::record_cast<GstVideoClipConfig>(given));
  auto replaced = GstVideoClipProcessor::make(windows({{3, 4}}), given);
  // Replacing windows builds a new record that carries audio_passthrough=false over, while the
  // caller's record keeps default_windows unset.
  EXPECT_FALSE(replaced->clip_config().audio_passthrough);
  EXPECT_FALSE(vexo::records::record_cast<GstVideoClipConfig>(given)->default_windows.has_value());

  // The constructor's parameters are exactly windows then config, in that order.
  const auto& spec = GstVideoClipProcessor::init_spec();
  ASSERT_EQ(spec.params().size(), 2u);
  EXPECT_EQ(spec.params()[0].name, "windows");
  EXPECT_EQ(spec.params()[1].name, "config");

  const std::string wrong_kind = "Video clipping needs a valid config. Pass a GstVideoClipConfig, a dict, or None.";
  // A GstBaseConfig is refused even though GstVideoClipConfig inherits its schema; only the clip
  // record, a map or null is accepted.
  const Value base_record = vexo::records::to_value(GstBaseConfig{});
  EXPECT_EQ(message_of([&] { GstVideoClipProcessor::make({}, base_record); }), wrong_kind);
  EXPECT_EQ(message_of([] { GstVideoClipProcessor::make({}, Value("fast")); }), wrong_kind);
  // A map is validated as GstVideoClipConfig, so the per-call field name is an unknown option
  // there.
  EXPECT_EQ(message_of([] { GstVideoClipProcessor::make({}, vexo::Map{{"windows", windows({{0, 1}})}}); }),
            "Video clipping needs a valid config. Check the GstVideoClipConfig options: windows is not a supported "
            "option.");
  // An empty windows list fails under the constructor record's name, default_windows.
  EXPECT_EQ(message_of([] { GstVideoClipProcessor::make(List{}); }),
            "Video clipping needs a valid default_windows. Check the GstVideoClipConfig options: windows must not be "
            "empty.");

  // Without GStreamer: the kind of config is still checked first, then
  // construction reports the missing backend; the class stays registered.
  ScopedGstUnavailableForTesting hidden;
  EXPECT_EQ(message_of([] { GstVideoClipProcessor::make({}, Value(3)); }), wrong_kind);
  EXPECT_THROW(GstVideoClipProcessor::make(), exceptions::MediaBackendUnavailableError);
  EXPECT_NE(MediaToolkit::registry().find("GstVideoClipProcessor"), nullptr);
}

// _resolve_windows takes windows from a per-call map or record, else from the processor's
// default_windows, else fails with the message asking for either.
TEST(GstVideoClipProcessorTest, WindowsOfACall) {
  auto p = GstVideoClipProcessor::make();
  const std::string none =
      "Video clipping requires windows. Pass process_config.windows or set config.default_windows before processing.";
  EXPECT_EQ(message_of([&] { p->_resolve_windows(Value()); }), none);

  p->set_windows({{0, 5}});
  // Per-call windows replace the defaults and leave the config alone.
  EXPECT_EQ(p->_resolve_windows(vexo::Map{{"windows", windows({{10, 12}})}}), (ClipWindows{{10, 12}}));
  const Value record = vexo::records::to_value(GstVideoClipProcessConfig::create({{"windows", windows({{1, 3}})}}));
  EXPECT_EQ(p->_resolve_windows(record), (ClipWindows{{1, 3}}));
  // After both per-call uses the defaults still read {0, 5}.
  EXPECT_EQ(p->_resolve_windows(Value()), (ClipWindows{{0, 5}}));

  struct Row {
    Value process_config;
    std::string message;
  };
  // Wrong inputs: an unknown key, a string, a record of the constructor type and an empty map;
  // only the empty map reaches field checks and reports windows as required.
  const Row rows[] = {
      {vexo::Map{{"windows", windows({{0, 5}})}, {"target_fps", 1}},
       "Video clipping requires process_config. Check the process_config options: target_fps is not a supported "
       "option."},
      {Value("0-5"), "Video clipping requires process_config. Pass a GstVideoClipProcessConfig, a dict, or None."},
      {vexo::records::to_value(GstVideoClipConfig{}),
       "Video clipping requires process_config. Pass a GstVideoClipProcessConfig, a dict, or None."},
      {vexo::Map{}, "Video clipping requires windows. Check the process_config options: Field required."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(vexo::repr(r.process_config));
    EXPECT_EQ(message_of([&] { p->_resolve_windows(r.process_config); }), r.message);
  }
  try {
    p->_resolve_windows(Value("0-5"));
  } catch (const MediaOperationConfigError& e) {
    // The wrong-kind error keeps a TypeError as its cause.
    EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "TypeError");
  }

  // A failed set_windows keeps the previous defaults; null clears them.
  EXPECT_EQ(message_of([&] { p->set_windows(ClipWindows{}); }),
            "Video clipping needs a valid default_windows. Check the GstVideoClipConfig options: windows must not be "
            "empty.");
  // The failed set_windows left the defaults at {0, 5}.
  EXPECT_EQ(p->_resolve_windows(Value()), (ClipWindows{{0, 5}}));
  // nullopt clears the defaults, so the no-windows message comes back.
  p->set_windows(std::nullopt);
  EXPECT_EQ(message_of([&] { p->_resolve_windows(Value()); }), none);
}

// process resolves windows before reading its input. An empty list therefore fails without windows
// and passes through as an empty list once defaults exist.
TEST(GstVideoClipProcessorTest, WindowsAreResolvedBeforeAnyItem) {
  auto p = GstVideoClipProcessor::make();
  const std::vector<AttachmentPtr> nothing;
  // No windows: an empty list fails too, since windows come first.
  EXPECT_THROW(vexo_core::run_blocking(p->process(nothing)), MediaOperationConfigError);
  p->set_windows({{0, 1}});
  const MediaValue out = vexo_core::run_blocking(p->process(nothing));
  EXPECT_TRUE(attachment_list(out).empty());
  // Windows handed to one attachment pass the per-call rule again.
  auto video = std::make_shared<Attachment>();
  video->mime_type = "video/mp4";
  video->data = vexo::Bytes(std::string("x"));
  // The one-byte payload is not video, yet the error is the window rule's, so windows passed to
  // one attachment are checked before any media work.
  EXPECT_EQ(message_of([&] { vexo_core::run_blocking(p->_process_single(video, ClipWindows{})); }),
            "Video clipping requires windows. Check the process_config options: windows must not be empty.");
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
