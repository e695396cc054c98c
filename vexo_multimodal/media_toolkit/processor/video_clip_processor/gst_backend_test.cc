#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::media_toolkit {
namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaOperationConfigError;

using vexo::List;
using vexo::Value;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value windows(std::initializer_list<std::pair<Value, Value>> pairs) {
  List out;
  for (const auto& [a, b] : pairs) out.push_back(List{a, b});
  return out;
}

struct Case {
  const char* label;
  Value windows;
  // Empty: valid.
  std::string parameter;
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

std::string renamed(const std::string& parameter, const std::string& field) {
  if (parameter.rfind("windows", 0) != 0) return parameter;
  return field + parameter.substr(std::string("windows").size());
}

TEST(VideoClipWindowsTest, BothRecordsApplyTheWindowRule) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.parameter.empty()) {
      const auto call = GstVideoClipProcessConfig::create({{"windows", c.windows}});
      const auto config = GstVideoClipConfig::create({{"default_windows", c.windows}});
      ASSERT_TRUE(config.default_windows.has_value());
      EXPECT_EQ(call.windows, *config.default_windows);
      EXPECT_EQ(call.windows.size(), c.windows.as_list().size());
      continue;
    }
    try {
      GstVideoClipProcessConfig::create({{"windows", c.windows}});
      ADD_FAILURE() << "no error";
    } catch (const MediaOperationConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "Video clipping requires " + c.parameter +
                                           ". Check the process_config options: " + c.reason + ".");
      EXPECT_NE(e.cause(), nullptr);
    }
    const std::string parameter = renamed(c.parameter, "default_windows");
    try {
      GstVideoClipConfig::create({{"default_windows", c.windows}});
      ADD_FAILURE() << "no error";
    } catch (const ComponentConfigError& e) {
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
  EXPECT_EQ(config.timeout, 5);

  // The per-call record is immutable.
  auto call = GstVideoClipProcessConfig::create({{"windows", windows({{0, 1}})}});
  EXPECT_THROW(call.set("windows", windows({{2, 3}})), vexo::records::ValidationError);
  EXPECT_EQ(call.windows, (ClipWindows{{0, 1}}));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
