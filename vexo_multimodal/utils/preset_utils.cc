/*
 * Asks vexo_inference's ModelId parser first and falls back to a plain split of the text. The
 * parser's ValueError is kept so that, if the split also fails, the split's error is rethrown with
 * it as cause.
 */
#include "vexo_multimodal/utils/preset_utils.h"

#include <exception>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/model_id.h"

namespace vexo_multimodal::utils {
namespace {

// Turns an absent optional into a null Value, so "path" and "name" are set even when the parser
// leaves them out.
vexo::Value text_or_null(const std::optional<std::string>& s) {
  return s ? vexo::Value(*s) : vexo::Value(nullptr);
}

vexo::Map split_model_identifier(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos)
    throw vexo_core::ValueError("not enough values to unpack (expected 2, got 1)");
  const std::string_view provider = s.substr(0, slash);
  const std::string_view rest = s.substr(slash + 1);

  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    return vexo::Map{{"provider", provider}, {"path", nullptr}, {"name", rest}};
  std::string_view url = rest.substr(0, colon);
  while (url.ends_with('/')) url.remove_suffix(1);
  return vexo::Map{{"provider", provider}, {"path", url}, {"name", rest.substr(colon + 1)}};
}

}  // namespace

vexo::Map parse_model_metadata(std::string_view s) {
  // Holds only the parser's ValueError; any other exception leaves the first try unchanged.
  std::exception_ptr rejected;
  try {
    const auto id = vexo_inference::ModelId::from_string(s);
    return vexo::Map{{"provider", id.provider},
                     {"path", text_or_null(id.path)},
                     {"name", text_or_null(id.name)}};
  } catch (const vexo_core::ValueError&) {
    rejected = std::current_exception();
  }
  try {
    return split_model_identifier(s);
  } catch (vexo_core::ValueError& e) {
    // Setting the cause on the caught reference and then rethrowing with a bare throw rethrows the
    // same object, now chained to the parser's error.
    e.set_cause(rejected);
    throw;
  }
}

}  // namespace vexo_multimodal::utils
