/*
 * Turns caught exceptions and caller-supplied debug maps into bounded diagnostic maps that keep
 * only listed keys whose values have the right kind, range and vocabulary. describe and
 * render_traceback produce "error_type", a redacted "original_message" and, for raised exceptions,
 * a redacted traceback built by walking cause() and nested exceptions; a validation failure is
 * summarised by issue locations and types only. safe_debug_info builds a fresh map from a
 * candidate in a fixed order: identity entries, the four required context keys (defaulting to
 * "unknown"), optional vocabulary keys, labels, MIME type, size, status, rich media fields, then
 * media profiles. add_multimodal_debug_context chains these steps: describe, merge context over
 * the stored debug_info, then sanitise.
 */
#include "vexo_multimodal/exceptions/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::exceptions {
namespace detail {

// Empty text and text longer than max_length fail before any character is checked, so a
// 65-character codec name fails the size test at max_length 64. Bytes of 128 and above never
// match, because AsciiClass::contains rejects them.
bool matches_word(std::string_view s, const AsciiClass& first, const AsciiClass& rest,
                  std::size_t max_length) {
  if (s.empty() || s.size() > max_length || !first.contains(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return rest.contains(c); });
}

// Splits at the first '/' only, and '/' is not a token character, so "a/b/c" fails on its right
// side. Upper-case letters are not in the token class either, so callers must lower-case first, as
// _safe_mime_type does.
bool matches_mime_type(std::string_view s, bool allow_wildcard) {
  // The trailing '-' has nothing after it to form a range, so AsciiClass takes it as a literal
  // hyphen.
  static constexpr AsciiClass kToken("a-z0-9!#$&^_.+-");
  auto side_ok = [&](std::string_view side) {
    if (allow_wildcard && side == "*") return true;
    return !side.empty() &&
           std::all_of(side.begin(), side.end(), [](char c) { return kToken.contains(c); });
  };
  // Text with no slash fails, and so does an empty side such as "video/".
  const std::size_t slash = s.find('/');
  return slash != std::string_view::npos && side_ok(s.substr(0, slash)) &&
         side_ok(s.substr(slash + 1));
}

}  // namespace detail

namespace {

using detail::AsciiClass;
using vexo::Value;

// The character classes of the whole-text patterns:
//   error type       [A-Za-z_][A-Za-z0-9_.]{0,127}
//   context label    [A-Za-z][A-Za-z0-9 _.-]{0,79}
//   media identifier [A-Za-z0-9_.,-]{1,64}
//   location name    [A-Za-z_][A-Za-z0-9_.-]{0,63}
//   issue type       [a-z][a-z0-9_.-]{0,63}
constexpr AsciiClass kLetterUnderscore("A-Za-z_");
constexpr AsciiClass kLetter("A-Za-z");
constexpr AsciiClass kErrorTypeRest("A-Za-z0-9_.");
constexpr AsciiClass kLabelRest("A-Za-z0-9 _.-");
constexpr AsciiClass kMediaIdentifier("A-Za-z0-9_.,-");
constexpr AsciiClass kLocationNameRest("A-Za-z0-9_.-");
constexpr AsciiClass kLowerLetter("a-z");
constexpr AsciiClass kIssueTypeRest("a-z0-9_.-");

// The closed vocabulary, in the order in which optional keys appear.
struct ContextKey {
  // A debug-info key and the only texts accepted as its value. The span views one of the static
  // arrays below, so it stays valid for the whole program.
  std::string_view key;
  std::span<const std::string_view> values;
};
constexpr std::string_view kOperations[] = {
    "media_toolkit.process",          "media_toolkit.process_batch",
    "media_toolkit.build",            "modality_converter.build",
    "modality_converter.from_preset", "modality_converter.convert",
    "modality_transformer.transform", "resolve_media_input",
    "unknown"};
constexpr std::string_view kStages[] = {"source_read", "sniff",   "validate",      "probe",
                                        "decode",      "process", "provider_call", "configure",
                                        "route",       "result",  "unknown"};
constexpr std::string_view kModalities[] = {"audio", "video", "image", "mixed", "unknown"};
constexpr std::string_view kSourceKinds[] = {"bytes",           "string", "attachment",
                                             "attachment_batch", "other",  "unknown"};
// These optional sets have no "unknown" entry, so a backend of "unknown" is dropped rather than
// kept.
constexpr std::string_view kBackends[] = {"gstreamer", "ffmpeg"};
constexpr std::string_view kMimeTypeSources[] = {"declared", "detected"};
constexpr std::string_view kInputKinds[] = {"bytes",  "base64", "path",           "url",
                                            "http_url", "s3_uri", "google_drive_url"};
// The order of this table sets the order in which optional keys are written by safe_debug_info.
// Its later loop skips the four required keys, and mime_type_source is written only next to a
// valid mime_type.
constexpr ContextKey kDiagnosticContextValues[] = {
    {"operation", kOperations}, {"stage", kStages},
    {"modality", kModalities},  {"source_kind", kSourceKinds},
    {"backend", kBackends},     {"mime_type_source", kMimeTypeSources},
    {"input_kind", kInputKinds},
};
// Each of these keys is always written. kRequiredContextDefault stands in when the candidate's
// value is missing, is not text, or is outside the vocabulary.
constexpr std::string_view kRequiredContextKeys[] = {"operation", "stage", "modality",
                                                     "source_kind"};
constexpr std::string_view kRequiredContextDefault = "unknown";

// Linear search over the table. A key that is not in the table gets an empty span, so
// vocabulary_text rejects every value for it.
std::span<const std::string_view> vocabulary(std::string_view key) {
  for (const ContextKey& entry : kDiagnosticContextValues) {
    if (entry.key == key) return entry.values;
  }
  return {};
}

// The value of `key` in `values` when it is text of that key's vocabulary.
const std::string* vocabulary_text(const vexo::Map& values, std::string_view key) {
  const Value* value = values.find(key);
  const std::string* text = value ? value->if_string() : nullptr;
  if (!text) return nullptr;
  const auto allowed = vocabulary(key);
  // The comparison is exact and case-sensitive: "Media_toolkit.process" fails, and so does a value
  // with a trailing space.
  return std::find(allowed.begin(), allowed.end(), *text) != allowed.end() ? text : nullptr;
}

// A missing key returns a reference to a static null Value. Callers can then chain if_string() or
// if_list() on the result without a null check, and the reference outlives every call.
const Value& lookup(const vexo::Map& values, std::string_view key) {
  static const Value kAbsent;
  const Value* value = values.find(key);
  return value ? *value : kAbsent;
}

// Both bounds are inclusive: int_in(v, 100, 599) accepts 100 and 599 and rejects 99 and 600. A
// value is rejected before as_int() is read unless is_int() holds.
bool int_in(const Value& value, std::int64_t low, std::int64_t high) {
  return value.is_int() && value.as_int() >= low && value.as_int() <= high;
}

// The test expectations show that text over the limit comes back as its first limit characters
// followed by "…[TRUNCATED]".
std::string redact(std::string_view text, std::size_t limit) {
  return utils::redact_text(text, {.limit = limit});
}

// --- exception descriptions ------------------------------------------------

// "windows[1].start: missing; input: value_error; 2 additional issue(s) omitted"
std::string validation_summary(const vexo::records::ValidationError& error) {
  vexo::List issues;
  // If errors() throws, the issue list is left empty. The summary then reads "details unavailable"
  // and reports no omitted count.
  try {
    // URLs, context and input values are excluded, so the input an issue quotes never reaches the
    // summary.
    issues = error.errors({.include_url = false, .include_context = false, .include_input = false});
  } catch (const std::exception&) {
    issues.clear();
  }
  std::vector<std::string> entries;
  // Only the first MAX_VALIDATION_ERRORS (5) issues are examined. The rest still count toward the
  // omitted tally.
  const std::size_t examined = std::min(issues.size(), detail::MAX_VALIDATION_ERRORS);
  for (std::size_t i = 0; i < examined; ++i) {
    const vexo::Map* issue = issues[i].if_map();
    if (!issue) continue;
    std::string path;
    // Integer parts become "[n]" and identifier-like text parts are joined with '.'. Any other
    // part is dropped silently, such as a negative index, a boolean, text with a space or a name
    // over 64 characters: {"has space", -1, true, "kept", <65 chars>, 2} yields "kept[2]".
    if (const vexo::List* loc = lookup(*issue, "loc").if_list()) {
      for (const Value& part : *loc) {
        if (int_in(part, 0, detail::MAX_VALIDATION_LOCATION_INDEX)) {
          // Piece by piece: g++ 12 at -O2 takes "[" + std::string(...) for an
          // overlapping copy (-Wrestrict), which it is not.
          path += '[';
          path += std::to_string(part.as_int());
          path += ']';
        } else if (const std::string* name = part.if_string();
                   name && detail::matches_word(*name, kLetterUnderscore, kLocationNameRest, 64)) {
          // A dot is added whenever the path is non-empty, including right after an index, which
          // gives "[0].name".
          if (!path.empty()) path += '.';
          path += *name;
        }
      }
    }
    const std::string* type = lookup(*issue, "type").if_string();
    // An issue whose type fails the lower-case pattern is skipped entirely, even if its path is
    // good, and so it counts as omitted.
    if (!type || !detail::matches_word(*type, kLowerLetter, kIssueTypeRest, 64)) continue;
    // An empty path, whether from an empty loc or because every part was dropped, reads "input".
    entries.push_back((path.empty() ? std::string("input") : path) + ": " + *type);
  }
  std::string details;
  for (const std::string& entry : entries) {
    if (!details.empty()) details += "; ";
    details += entry;
  }
  std::string summary = "Validation issues: " + (entries.empty() ? "details unavailable" : details);
  // The omitted count is all issues minus kept entries, so it covers both issues past the fifth
  // and skipped ones. Seven good issues give 7 - 5 = 2; three issues with one bad type give 3 - 2
  // = 1. Entries never outnumber issues, so the subtraction cannot wrap.
  if (const std::size_t omitted = issues.size() - entries.size(); omitted > 0) {
    summary += "; " + std::to_string(omitted) + " additional issue(s) omitted";
  }
  return summary;
}

const vexo::records::ValidationError* as_validation_error(const std::exception* error) {
  return dynamic_cast<const vexo::records::ValidationError*>(error);
}

// The message of an exception: its text, its class name when the text is
// empty, the issue summary for a validation failure.
std::string message_of(const std::exception& error) {
  // For a validation failure the summary replaces what() entirely.
  if (const auto* validation = as_validation_error(&error)) return validation_summary(*validation);
  std::string text = error.what();
  // An empty what() falls back to the class name, so runtime_error("") reads "runtime_error".
  return text.empty() ? vexo_core::exception_type_name(error) : text;
}

// "Type: message" (or "Type" alone for an empty text), as a raised error's
// last traceback line reads.
std::string traceback_line(const std::exception* error) {
  // A null pointer reaches here when a chain link is not a std::exception.
  if (!error) return "UnknownError";
  // Unlike message_of, an empty what() is not replaced here; the line is then just the type name,
  // as in "BaseError" versus "BaseError: core failure".
  const std::string text = as_validation_error(error) ? message_of(*error) : error->what();
  const std::string type = vexo_core::exception_type_name(*error);
  return text.empty() ? type : type + ": " + text;
}

// Caps the number of rendered exceptions, so a very long cause chain cannot grow the text without
// bound before redaction cuts it.
constexpr std::size_t kMaxChainLength = 64;
constexpr std::string_view kDirectCause =
    "\n\nThe above exception was the direct cause of the following exception:\n\n";
constexpr std::string_view kDuringHandling =
    "\n\nDuring handling of the above exception, another exception occurred:\n\n";

// The error and the errors it was raised from (cause(), or the nested
// exception of std::throw_with_nested), innermost first.
std::string render_traceback(const std::exception& error) {
  std::vector<std::string> lines{traceback_line(&error)};
  std::vector<std::string_view> links;  // links[i] joins lines[i + 1] to lines[i]
  // Addresses of every visited exception, so a chain that loops back to an earlier exception stops
  // instead of repeating up to the cap.
  std::vector<const void*> seen{&error};
  const std::exception* current = &error;
  while (current && lines.size() < kMaxChainLength) {
    std::exception_ptr next;
    std::string_view link;
    // When an exception has both, cause() takes precedence over a nested exception.
    if (const auto* own = dynamic_cast<const vexo_core::Exception*>(current); own && own->cause()) {
      next = own->cause();
      link = kDirectCause;
    } else if (const auto* nested = dynamic_cast<const std::nested_exception*>(current);
               nested && nested->nested_ptr()) {
      next = nested->nested_ptr();
      link = kDuringHandling;
    } else {
      break;
    }
    // When next is not a std::exception, current becomes null. The loop then appends
    // "UnknownError" and ends at the while test.
    current = vexo_core::std_exception(next);
    if (current && std::find(seen.begin(), seen.end(), current) != seen.end()) break;
    seen.push_back(current);
    lines.push_back(traceback_line(current));
    links.push_back(link);
  }
  // Starts from the deepest cause and walks outward, putting each link before the exception it
  // leads to. With lines {ValueError: bad option, out_of_range: index 9}, the result is
  // "out_of_range: index 9" + kDirectCause + "ValueError: bad option".
  std::string text = lines.back();
  for (std::size_t i = lines.size() - 1; i-- > 0;) {
    text += links[i];
    text += lines[i];
  }
  return text;
}

// A traceback is added only when raised is true and the error is not a ValidationError. Messages
// are capped at 2000 characters and tracebacks at 8000.
vexo::Map describe(const std::exception& error, bool raised) {
  vexo::Map out{{"error_type", vexo_core::exception_type_name(error)},
                {"original_message", redact(message_of(error), detail::MAX_DIAGNOSTIC_TEXT_LENGTH)}};
  if (raised && !as_validation_error(&error)) {
    const std::string text = render_traceback(error);
    if (!text.empty()) out.set("traceback", redact(text, detail::MAX_TRACEBACK_LENGTH));
  }
  return out;
}

// Entries of context overwrite computed ones, "original_message" included, and nothing here
// sanitises them.
vexo::Map with_context(vexo::Map diagnostics, const vexo::Kwargs& context) {
  diagnostics.update(context);
  return diagnostics;
}

}  // namespace

// --- media fields ----------------------------------------------------------

bool is_http_status(const Value& value) {
  // Inclusive range 100 to 599.
  return int_in(value, detail::HTTP_STATUS_MIN, detail::HTTP_STATUS_MAX);
}

std::optional<std::string> _safe_mime_type(const Value& value) {
  const std::string* text = value.if_string();
  if (!text) return std::nullopt;
  // When there is no ';', find returns npos and substr keeps the whole text. Otherwise parameters
  // are cut off, so "IMAGE/PNG; charset=x" becomes "image/png".
  const std::string_view before_parameters = std::string_view(*text).substr(0, text->find(';'));
  std::string normalised = vexo::pytext::lower(vexo::pytext::strip(before_parameters));
  // The length is checked after trimming and lower-casing: "a/" plus 125 characters (127 in all)
  // passes, and one more character fails.
  if (normalised.size() > detail::MAX_MIME_TYPE_LENGTH || !detail::matches_mime_type(normalised)) {
    return std::nullopt;
  }
  return normalised;
}

vexo::Map _safe_rich_media_fields(const vexo::Map& values) {
  vexo::Map out;
  // Each integer must lie between 1 and its bound, inclusive, so a width of 0 or 100001 is
  // dropped.
  const std::pair<std::string_view, std::int64_t> integers[] = {
      {"width", detail::MAX_MEDIA_DIMENSION},
      {"height", detail::MAX_MEDIA_DIMENSION},
      {"sample_rate_hz", detail::MAX_MEDIA_SAMPLE_RATE_HZ},
      {"channels", detail::MAX_MEDIA_CHANNELS}};
  for (const auto& [key, bound] : integers) {
    if (const Value& v = lookup(values, key); int_in(v, 1, bound)) out.set(key, v.as_int());
  }
  const std::pair<std::string_view, double> numbers[] = {
      {"duration_seconds", detail::MAX_MEDIA_DURATION_SECONDS},
      {"fps", detail::MAX_MEDIA_FRAME_RATE_FPS}};
  for (const auto& [key, bound] : numbers) {
    const Value& v = lookup(values, key);
    if (!v.is_number()) continue;
    const double number = v.as_number();
    // isfinite rules out NaN and infinity, and zero and negatives are dropped too. Integer inputs
    // are accepted as numbers and stored as doubles, so "fps": 25 comes out as 25.0.
    if (std::isfinite(number) && number > 0 && number <= bound) out.set(key, number);
  }
  // The same class applies to the first character and the rest, up to 64 characters. Commas are
  // allowed ("mov,mp4"); spaces and slashes are not.
  for (std::string_view key : {"video_codec", "audio_codec", "container_format"}) {
    const std::string* text = lookup(values, key).if_string();
    if (text && detail::matches_word(*text, kMediaIdentifier, kMediaIdentifier, 64)) {
      out.set(key, *text);
    }
  }
  return out;
}

// Returns an empty map when value is not a list or when no entry yields a field, so a caller
// merging the result with update() adds nothing.
vexo::Map _safe_media_profiles(const Value& value, const Value& truncated) {
  const vexo::List* entries = value.if_list();
  if (!entries) return {};
  vexo::List profiles;
  // Only the first eight entries are examined. A valid ninth entry is never reached, even when all
  // eight before it are unusable.
  const std::size_t examined = std::min(entries->size(), detail::MAX_MEDIA_PROFILES);
  for (std::size_t i = 0; i < examined; ++i) {
    const vexo::Map* entry = (*entries)[i].if_map();
    if (!entry) continue;
    vexo::Map profile;
    if (const Value& index = lookup(*entry, "item_index");
        int_in(index, 0, detail::MAX_MEDIA_PROFILE_INDEX)) {
      profile.set("item_index", index.as_int());
    }
    if (auto mime = _safe_mime_type(lookup(*entry, "mime_type"))) {
      profile.set("mime_type", std::move(*mime));
      // mime_type_source is kept only alongside a MIME type that passed validation.
      if (const std::string* source = vocabulary_text(*entry, "mime_type_source")) {
        profile.set("mime_type_source", *source);
      }
    }
    if (const std::string* modality = vocabulary_text(*entry, "modality")) {
      profile.set("modality", *modality);
    }
    if (const Value& size = lookup(*entry, "size_bytes");
        int_in(size, 0, detail::MAX_PROFILE_SIZE_BYTES)) {
      profile.set("size_bytes", size.as_int());
    }
    profile.update(_safe_rich_media_fields(*entry));
    // An entry that yields no field is dropped rather than kept as an empty map, so there can be
    // fewer profiles than entries examined.
    if (!profile.empty()) profiles.emplace_back(std::move(profile));
  }
  if (profiles.empty()) return {};
  // The result is flagged as truncated when the list held more than eight entries or the caller's
  // flag is the boolean true; an integer 1 does not count.
  const bool was_truncated =
      entries->size() > detail::MAX_MEDIA_PROFILES || (truncated.is_bool() && truncated.as_bool());
  return vexo::Map{{"media_profiles", std::move(profiles)},
                   {"media_profiles_truncated", was_truncated}};
}

// --- sanitiser -------------------------------------------------------------

std::string _safe_original_message(const Value& candidate, std::string_view error_type,
                                   std::string_view error_class_name,
                                   std::string_view safe_message) {
  if (const std::string* text = candidate.if_string()) {
    const std::string redacted = redact(*text, detail::MAX_DIAGNOSTIC_TEXT_LENGTH);
    // Text survives only when redaction leaves it unchanged, so already-redacted or already-cut
    // text round-trips. Text that still holds something redactable, or is over 2000 characters, is
    // replaced by safe_message rather than stored redacted.
    return redacted == *text ? redacted : std::string(safe_message);
  }
  // A non-text candidate yields the public message when the recorded type is this class itself,
  // and the omission text when it names another type.
  return std::string(error_type == error_class_name ? safe_message
                                                    : detail::LOWER_LEVEL_MESSAGE_OMITTED);
}

vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name, const vexo::Map& copy,
                                     std::string_view safe_message) {
  const std::string* supplied_type = lookup(copy, "error_type").if_string();
  // A supplied error_type is used only if it is identifier-like and at most 128 characters.
  // Otherwise the class name stands in, which also steers _safe_original_message toward the public
  // message.
  const std::string_view error_type =
      supplied_type &&
              detail::matches_word(*supplied_type, kLetterUnderscore, kErrorTypeRest,
                                   detail::MAX_ERROR_TYPE_LENGTH)
          ? std::string_view(*supplied_type)
          : error_class_name;

  vexo::Map out{
      {"class_name", error_class_name},
      {"error_type", vexo::pytext::cut(error_type, detail::MAX_ERROR_TYPE_LENGTH)},
      {"original_message", _safe_original_message(lookup(copy, "original_message"), error_type,
                                                  error_class_name, safe_message)}};

  // A blank traceback is left out. A non-blank one is redacted and kept, never replaced the way
  // original_message can be.
  if (const std::string* traceback = lookup(copy, "traceback").if_string();
      traceback && !vexo::pytext::is_blank(*traceback)) {
    out.set("traceback", redact(*traceback, detail::MAX_TRACEBACK_LENGTH));
  }
  for (std::string_view key : kRequiredContextKeys) {
    const std::string* text = vocabulary_text(copy, key);
    out.set(key, text ? std::string_view(*text) : kRequiredContextDefault);
  }
  // Skips the required keys, which were written above, and mime_type_source, which is written only
  // with a valid mime_type below.
  for (const ContextKey& entry : kDiagnosticContextValues) {
    if (std::find(std::begin(kRequiredContextKeys), std::end(kRequiredContextKeys), entry.key) !=
            std::end(kRequiredContextKeys) ||
        entry.key == "mime_type_source") {
      continue;
    }
    if (const std::string* text = vocabulary_text(copy, entry.key)) out.set(entry.key, *text);
  }
  // A label starts with a letter, then uses letters, digits, space, underscore, dot or hyphen, up
  // to 80 characters.
  for (std::string_view key : {"component", "parameter"}) {
    const std::string* text = lookup(copy, key).if_string();
    if (text && detail::matches_word(*text, kLetter, kLabelRest, 80)) out.set(key, *text);
  }
  if (auto mime = _safe_mime_type(lookup(copy, "mime_type"))) {
    out.set("mime_type", std::move(*mime));
    if (const std::string* source = vocabulary_text(copy, "mime_type_source")) {
      out.set("mime_type_source", *source);
    }
  }
  if (const Value& size = lookup(copy, "size_bytes");
      int_in(size, 0, detail::MAX_PROFILE_SIZE_BYTES)) {
    out.set("size_bytes", size.as_int());
  }
  if (const Value& status = lookup(copy, "status_code"); is_http_status(status)) {
    out.set("status_code", status.as_int());
  }
  // Rich media fields and then profiles come last, which fixes their place at the end of the
  // output order.
  out.update(_safe_rich_media_fields(copy));
  out.update(_safe_media_profiles(lookup(copy, "media_profiles"),
                                  lookup(copy, "media_profiles_truncated")));
  return out;
}

vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name, const Value& supplied,
                                     std::string_view safe_message) {
  static const vexo::Map kEmpty;
  const vexo::Map* map = supplied.if_map();
  // A candidate that is not a map is sanitised as an empty map, so the result still holds the
  // seven required keys.
  return safe_debug_info(error_class_name, map ? *map : kEmpty, safe_message);
}

vexo_core::DebugInfo safe_debug_info(std::string_view error_class_name,
                                     const std::optional<vexo::Map>& supplied,
                                     std::string_view safe_message) {
  if (supplied) return safe_debug_info(error_class_name, *supplied, safe_message);
  // An empty optional goes through a null Value, which again counts as an empty map.
  return safe_debug_info(error_class_name, Value(), safe_message);
}

// --- exception diagnostics -------------------------------------------------

vexo::Map safe_exception_diagnostics(const std::exception& error) {
  // The reference form treats the exception as never raised, so no traceback is produced.
  return describe(error, /*raised=*/false);
}

vexo::Map safe_exception_diagnostics(const std::exception_ptr& error) {
  if (const std::exception* e = vexo_core::std_exception(error)) return describe(*e, true);
  // Empty pointer or a non-std exception: only its name can be told.
  const std::string type = vexo_core::exception_type_name(error);
  // Only the type name is available, so it fills both fields. A traceback is added only when the
  // pointer is non-null.
  vexo::Map out{{"error_type", type}, {"original_message", type}};
  if (error) out.set("traceback", type);
  return out;
}

vexo_core::DebugInfo exception_debug_info(const std::exception_ptr& error,
                                          const vexo::Kwargs& context) {
  return with_context(safe_exception_diagnostics(error), context);
}

vexo_core::DebugInfo exception_debug_info(const std::exception& error,
                                          const vexo::Kwargs& context) {
  return with_context(safe_exception_diagnostics(error), context);
}

// Stored debug_info goes in first, and the fresh description with context is laid over it, so
// context beats the description and both beat stored entries. The sanitiser then drops foreign
// keys such as "prompt" and uses what() as the public message.
void add_multimodal_debug_context(vexo_core::BaseError& error, const vexo::Kwargs& context) {
  vexo::Map merged = error.debug_info;
  merged.update(with_context(describe(error, /*raised=*/true), context));
  error.debug_info = safe_debug_info(vexo_core::exception_type_name(error), merged, error.what());
}

}  // namespace vexo_multimodal::exceptions
