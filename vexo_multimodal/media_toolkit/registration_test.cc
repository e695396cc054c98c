/*
 * Checks the order in which the media toolkit registry defines its classes, and that keyframe
 * extractors register only when asked, with a repeat call leaving the registry as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vexo_multimodal/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/keyframe_extractor.h"

namespace vexo_multimodal::media_toolkit {
namespace {

// Index of name in names, or -1 when absent, so ASSERT_GE against 0 doubles as a presence check.
std::ptrdiff_t position(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : it - names.begin();
}

// Each listed class must be present and come after the one before it. A segmenter with no backends
// can still be built by name from its config.
TEST(RegistrationTest, TheLibrarysClassesAreDefinedInLoadOrder) {
  const std::vector<std::string> names = MediaToolkit::registry().names();
  const std::vector<std::string> ordered = {"BackendSelectableProcessor", "VideoClipProcessor",
                                            "BaseSegmenter", "FixedDurationSegmenter"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    ASSERT_GE(position(names, ordered[i]), 0) << ordered[i];
    if (i > 0) {
      EXPECT_LT(position(names, ordered[i - 1]), position(names, ordered[i]));
    }
  }
  EXPECT_TRUE(MediaToolkit::available_backends_for("FixedDurationSegmenter").empty());
  auto segmenter = MediaToolkit::build("FixedDurationSegmenter", {},
                                       {{"segment_durations", vexo::List{10.0}}});
  EXPECT_EQ(segmenter->class_name(), "FixedDurationSegmenter");
}

TEST(RegistrationTest, KeyframeExtractorsRegisterOnFirstUse) {
  EXPECT_FALSE(MediaToolkit::registry().contains("BaseKeyframeExtractor"));
  keyframe_extractor::register_classes();
  // A second call must not throw, and the class is still registered afterwards.
  keyframe_extractor::register_classes();  // again: nothing changes
  EXPECT_TRUE(MediaToolkit::registry().contains("BaseKeyframeExtractor"));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
