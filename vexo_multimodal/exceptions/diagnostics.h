// The gate every error diagnostic passes: a closed, bounded vocabulary of
// debug-info keys, the validators of media facts, and the redacted description
// of caught exceptions.
//
//   vexo::Map info = safe_debug_info("MediaOperationFailedError",
//                                    vexo::Map{{"stage", "decode"}, {"api_key", "k"}},
//                                    "The media operation failed: ...");
//   // {"class_name": ..., "error_type": ..., "original_message": ...,
//   //  "operation": "unknown", "stage": "decode", "modality": "unknown", ...}
//
//   catch (const std::exception&) {
//     throw MediaOperationFailedError({.debug_info = exception_debug_info(
//         std::current_exception(), {{"stage", "decode"}})});
//   }
//
// Nothing a candidate holds makes these functions fail: a value of the wrong
// kind (a boolean is never an integer, a whole float never an integer, text is
// never parsed into a number), out of bounds or outside the vocabulary is left
// out, or set to "unknown" for the four required context keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_multimodal::exceptions {

namespace detail {

inline constexpr std::int64_t HTTP_STATUS_MIN = 100;
inline constexpr std::int64_t HTTP_STATUS_MAX = 599;
inline constexpr std::size_t MAX_ERROR_TYPE_LENGTH = 128;
inline constexpr std::size_t MAX_MIME_TYPE_LENGTH = 127;
inline constexpr std::int64_t MAX_PROFILE_SIZE_BYTES = INT64_MAX;
inline constexpr std::size_t MAX_MEDIA_PROFILES = 8;
inline constexpr std::int64_t MAX_MEDIA_PROFILE_INDEX = 2147483647;
inline constexpr std::int64_t MAX_VALIDATION_LOCATION_INDEX = 2147483647;
inline constexpr std::int64_t MAX_MEDIA_DIMENSION = 100000;
inline constexpr double MAX_MEDIA_DURATION_SECONDS = 1000000000;
inline constexpr double MAX_MEDIA_FRAME_RATE_FPS = 1000;
inline constexpr std::int64_t MAX_MEDIA_SAMPLE_RATE_HZ = 768000;
inline constexpr std::int64_t MAX_MEDIA_CHANNELS = 64;
inline constexpr std::string_view LOWER_LEVEL_MESSAGE_OMITTED =
    "Lower-level error text omitted for safety.";
inline constexpr std::size_t MAX_DIAGNOSTIC_TEXT_LENGTH = 2000;
inline constexpr std::size_t MAX_TRACEBACK_LENGTH = 8000;
inline constexpr std::size_t MAX_VALIDATION_ERRORS = 5;

// A set of ASCII characters written like a regular-expression class body
// ("A-Za-z0-9_.-": ranges, then single characters; a '-' last is literal).
class AsciiClass {
 public:
  constexpr explicit AsciiClass(std::string_view spec) {
    for (std::size_t i = 0; i < spec.size(); ++i) {
      if (i + 2 < spec.size() && spec[i + 1] == '-') {
        for (char c = spec[i]; c <= spec[i + 2]; ++c) member_[static_cast<unsigned char>(c)] = true;
        i += 2;
      } else {
        member_[static_cast<unsigned char>(spec[i])] = true;
      }
    }
  }
  constexpr bool contains(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return u < member_.size() && member_[u];
  }

 private:
  std::array<bool, 128> member_{};
};

// Whole-text match of "[first][rest]{0,max_length-1}".
bool matches_word(std::string_view s, const AsciiClass& first, const AsciiClass& rest,
                  std::size_t max_length);
// Whole-text match of "[a-z0-9!#$&^_.+-]+/[a-z0-9!#$&^_.+-]+" (a normalised
// MIME type); with `allow_wildcard`, either side may instead be a single "*".
bool matches_mime_type(std::string_view s, bool allow_wildcard = false);

}  // namespace detail

// The sanitised form of the candidate diagnostics `supplied` of an error of
// class `error_class_name` whose public message is `safe_message`. A candidate
// that is not a map counts as empty. The result is a new map sharing nothing
// with the candidate; its keys always include "class_name", "error_type",
// "original_message", "operation", "stage", "modality" and "source_kind".
vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name,
                                     const vexo::Value& supplied,
                                     std::string_view safe_message);
vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name,
                                     const vexo::Map& supplied, std::string_view safe_message);
vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name,
                                     const std::optional<vexo::Map>& supplied,
                                     std::string_view safe_message);

// The "original_message" entry: a text candidate that redaction leaves
// unchanged, otherwise the public message or, when a lower-level error type
// was recorded, the omission text.
std::string _safe_original_message(const vexo::Value& candidate, std::string_view error_type,
                                   std::string_view error_class_name,
                                   std::string_view safe_message);

// An integer (never a boolean or a float) from 100 to 599.
bool is_http_status(const vexo::Value& value);
// The text before any ";", trimmed and lower-cased, when it is a MIME type of
// at most 127 characters; none for anything else.
std::optional<std::string> _safe_mime_type(const vexo::Value& value);
// "width", "height", "sample_rate_hz", "channels", "duration_seconds" (float),
// "fps" (float), "video_codec", "audio_codec", "container_format" of `values`
// that are of the right kind and within bounds, in that order.
vexo::Map _safe_rich_media_fields(const vexo::Map& values);
// Empty, or "media_profiles" (1 to 8 sanitised profiles of the first eight
// entries of the list `value`) and "media_profiles_truncated".
vexo::Map _safe_media_profiles(const vexo::Value& value, const vexo::Value& truncated);

// "error_type", "original_message" (redacted, at most 2000 characters) and,
// for a raised exception that is not a validation failure, "traceback": the
// exception and its chain of causes, innermost first, redacted to 8000
// characters. A validation failure is summarised by the locations and codes of
// its issues, never by its text, which can quote input values.
//
// The pointer form describes a raised exception (std::current_exception() in a
// handler); the reference form one that was created but never raised.
vexo::Map safe_exception_diagnostics(const std::exception_ptr& error);
vexo::Map safe_exception_diagnostics(const std::exception& error);

// safe_exception_diagnostics(error) with every entry of `context` set on top
// (a context "original_message" replaces the computed one). Not sanitised.
vexo_core::DebugInfo exception_debug_info(const std::exception_ptr& error,
                                          const vexo::Kwargs& context = {});
vexo_core::DebugInfo exception_debug_info(const std::exception& error,
                                          const vexo::Kwargs& context = {});

// For a caught error of the core family that crosses a border unchanged: merges
// its description (as a raised error) and `context` over its debug_info and
// stores the sanitised result. Class, message and cause are left alone.
void add_multimodal_debug_context(vexo_core::BaseError& error, const vexo::Kwargs& context = {});

}  // namespace vexo_multimodal::exceptions
