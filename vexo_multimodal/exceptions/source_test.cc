/*
 * Checks that every source error shows the given label verbatim, or the default for a blank one,
 * and that each instance gets its own reference.
 */
#include "vexo_multimodal/exceptions/source.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexo_multimodal::exceptions {
namespace {

using SourceOptions = detail::SourcePathMessage::Options;

// A source error class under test, with the fixed message text on either side of its label.
struct SourceClass {
  const char* name;
  std::function<std::string(const SourceOptions&)> message;
  std::string before, after;  // the message around the source label
};

// One entry for each of the four source error classes.
const SourceClass kClasses[] = {
    {"not found", [](const SourceOptions& o) { return MediaSourceNotFoundError(o).message(); },
     "We could not find ", ". Check that it exists and is available to this application."},
    {"access denied",
     [](const SourceOptions& o) { return MediaSourceAccessDeniedError(o).message(); },
     "We could not access ", ". Check the application's permissions."},
    {"timeout", [](const SourceOptions& o) { return MediaSourceReadTimeoutError(o).message(); },
     "Reading ", " timed out. Retry later if repeating the read is safe."},
    {"read", [](const SourceOptions& o) { return MediaSourceReadError(o).message(); },
     "We could not read ",
     ". Check the source address, credentials, and connection, then try again."},
};

TEST(SourceErrorsTest, ShowTheLabelAsGivenOrTheDefault) {
  struct Label {
    std::optional<std::string> source_path;
    std::string shown;
  };
  // A missing, empty or whitespace-only label shows "the media source". Other labels appear
  // verbatim, with their surrounding spaces kept, and "{x}" is not expanded as a placeholder.
  const Label labels[] = {{std::nullopt, "the media source"}, {"", "the media source"},
                          {"  \t", "the media source"},     {"/data/video.mp4", "/data/video.mp4"},
                          {" clip.mp4 ", " clip.mp4 "},      {"{x}", "{x}"}};
  for (const SourceClass& cls : kClasses) {
    for (const Label& label : labels) {
      // Names the class and label in any failure, because every class is checked against every
      // label.
      SCOPED_TRACE(std::string(cls.name) + " / " + label.source_path.value_or("<none>"));
      EXPECT_EQ(cls.message({.source_path = label.source_path}),
                cls.before + label.shown + cls.after);
    }
  }
}

// Two errors built with identical options still get different reference_id values, while code() is
// the fixed class code.
TEST(SourceErrorsTest, EachErrorDrawsItsOwnReference) {
  const MediaSourceNotFoundError a({.source_path = "/a"}), b({.source_path = "/a"});
  EXPECT_EQ(a.code(), "VEXO-MM-SOURCE-NOT-FOUND");
  EXPECT_NE(a.reference_id(), b.reference_id());
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
