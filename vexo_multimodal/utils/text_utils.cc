#include "vexo_multimodal/utils/text_utils.h"

#include "support/pytext/pytext.h"

namespace vexo_multimodal::utils {

namespace text_utils_detail {

std::string join_collected_with_or(const std::vector<std::string>& names) {
  std::string out;
  if (names.size() < static_cast<std::size_t>(SERIAL_LIST_MIN_LENGTH)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += " or ";
      out += names[i];
    }
    return out;
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  out += ", or ";
  out += names.back();
  return out;
}

}  // namespace text_utils_detail

std::string format_size(std::int64_t size_bytes) {
  using text_utils_detail::MEGABYTE;
  if (size_bytes < MEGABYTE) return std::to_string(size_bytes) + " bytes";
  // ceil(size_bytes * 10 / MEGABYTE) in integers: exact, and free of the
  // overflow that multiplying first would risk.
  const std::int64_t whole = size_bytes / MEGABYTE;
  const std::int64_t remainder = size_bytes % MEGABYTE;
  const std::int64_t tenths = whole * 10 + (remainder * 10 + MEGABYTE - 1) / MEGABYTE;
  // At most 2^63 / 2^20 * 10 tenths, well inside a double's exact integers.
  return vexo::pytext::format_g(static_cast<double>(tenths) / 10.0) + " MB";
}

}  // namespace vexo_multimodal::utils
