/*
 * Tests how the fallback errors render cause, detail and guidance, and that a blank error_type or
 * detail is refused with a plain ValueError.
 */
#include "vexo_multimodal/exceptions/unexpected.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexo_multimodal::exceptions {
namespace {

using UnexpectedOptions = detail::UnexpectedErrorMessage::Options;
// The shared media default next step, which MediaUnexpectedError and MediaUnexpectedOperationError
// use when none is given.
constexpr std::string_view kMediaNextStep =
    "Check the media input and processing options. If the issue persists, contact the "
    "application owner.";

TEST(UnexpectedErrorsTest, RenderCauseDetailAndGuidance) {
  const UnexpectedOptions transport{.error_type = "TransportError",
                                    .detail = "the source connection closed unexpectedly"};
  const UnexpectedOptions decoder{.error_type = "RuntimeError",
                                  .detail = "decoder returned no frames",
                                  .component = "frame extraction"};
  struct Case {
    std::function<std::string()> message;
    std::string expected;
  };
  const Case cases[] = {
      {[&] { return MediaUnexpectedError(transport).message(); },
       "The media input failed with TransportError: the source connection closed unexpectedly. " +
           std::string(kMediaNextStep)},
      {[&] {
         // Copies transport and sets a component and a next step. Only the next step shows,
         // because this class's template has no {component}.
         UnexpectedOptions o = transport;
         o.component = "decoder";
         o.next_step = "Retry later.";
         return MediaUnexpectedError(o).message();
       },
       "The media input failed with TransportError: the source connection closed unexpectedly. "
       "Retry later."},
      {[&] { return MediaUnexpectedOperationError(decoder).message(); },
       "The frame extraction operation failed with RuntimeError: decoder returned no frames. " +
           std::string(kMediaNextStep)},
      {[&] {
         UnexpectedOptions o = decoder;
         // A whitespace-only component counts as absent, so the operation template shows the
         // default "media".
         o.component = "  ";
         return MediaUnexpectedOperationError(o).message();
       },
       "The media operation failed with RuntimeError: decoder returned no frames. " +
           std::string(kMediaNextStep)},
      {[] {
         // The component family uses its own defaults, so its guidance differs from the media next
         // step.
         return ComponentUnexpectedError({.error_type = "RuntimeError",
                                          .detail = "the backend could not initialize",
                                          .component = "video decoder"})
             .message();
       },
       "The video decoder failed with RuntimeError: the backend could not initialize. Check "
       "component configuration and installation, then contact the application owner if it "
       "persists."},
      {[] { return ComponentUnexpectedError({.error_type = "E", .detail = "done."}).message(); },
       "The multimodal component failed with E: done.. Check component configuration and "
       "installation, then contact the application owner if it persists."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message(), c.expected);
}

// error_type is checked before detail, so Options{}, with both blank, reports error_type. A
// whitespace-only detail is refused.
TEST(UnexpectedErrorsTest, RefuseBlankCauseFields) {
  struct Case {
    UnexpectedOptions options;
    std::string text;
  };
  const Case cases[] = {
      {{.error_type = "", .detail = "d"}, "error_type must have a non-empty value."},
      {{.error_type = "E", .detail = "   "}, "detail must have a non-empty value."},
      {{}, "error_type must have a non-empty value."},
  };
  for (const Case& c : cases) {
    try {
      MediaUnexpectedError error(c.options);
      // Reached only if the constructor accepted the blank fields.
      ADD_FAILURE() << error.message();
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(e.message(), c.text);
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
