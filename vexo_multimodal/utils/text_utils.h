// Human-readable text for messages: alternatives joined with "or", byte sizes.
//
//   join_with_or({"mp3", "wav", "ogg"});  // "mp3, wav, or ogg"
//   format_size(26214401);                // "25.1 MB"
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace vexo_multimodal::utils {

// Smallest number of names written with commas and a final ", or ".
inline constexpr int SERIAL_LIST_MIN_LENGTH = 3;

namespace text_utils_detail {
// Bytes in one MB (2 to the power 20).
inline constexpr std::int64_t MEGABYTE = 1048576;

std::string join_collected_with_or(const std::vector<std::string>& names);
}  // namespace text_utils_detail

// Lists names as an English alternative: "" for none, "a", "a or b",
// "a, b, or c" (serial comma). Names are used unchanged. `names` is read once,
// in order, so a single-pass range works.
template <std::ranges::input_range R>
requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> std::string
join_with_or(R&& names) {
  std::vector<std::string> collected;
  for (auto&& name : names) collected.emplace_back(std::string_view(name));
  return text_utils_detail::join_collected_with_or(collected);
}
inline std::string join_with_or(std::initializer_list<std::string_view> names) {
  return join_with_or(std::views::all(names));
}

// A byte count for size-limit messages: "<n> bytes" below 1 MB (negative counts
// included), otherwise the size in MB rounded up to one decimal place, written
// with at most six significant digits ("1 MB", "1.1 MB", "1e+06 MB"), so that
// a size just over a whole-megabyte limit never reads as the limit itself.
std::string format_size(std::int64_t size_bytes);

}  // namespace vexo_multimodal::utils
