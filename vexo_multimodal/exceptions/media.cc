/*
 * Builds the unsupported-input and missing-track media errors. The unsupported-input constructor
 * first runs prepare, which uses the helpers in the anonymous namespace to normalise the caller's
 * MIME type, input form and accepted lists. prepare then rejects unusable arguments and assembles
 * the two message values and the diagnostics map. The delegating constructor hands these to
 * MediaError and keeps the normalised lists for to_safe_dict. The missing-track constructor checks
 * its track inside the base initialiser, so an invalid track throws before any base is built.
 */
#include "vexo_multimodal/exceptions/media.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"

namespace vexo_multimodal::exceptions {
namespace {

// Normalised MIME text never exceeds this length: "a/" followed by 200 characters comes out as
// "a/" followed by 125.
constexpr std::size_t kMaxMimeTypeLength = 127;
// Caps how many entries of either supported list are read, so later entries are ignored even when
// valid; the input-kind list reuses this cap.
constexpr std::size_t kMaxSupportedMimeTypes = 32;
// Exact labels accepted after normalisation; hyphens are not converted, so "s3-uri" matches none
// of them.
constexpr std::array<std::string_view, 8> kSupportedInputKinds = {
    "base64", "bytes", "data_uri", "google_drive_url", "http_url", "path", "s3_uri", "url"};

// The text before any ";", trimmed, lower-cased and cut to 127 characters.
std::string bounded_mime_text(std::string_view value) {
  // find returns npos when there is no ";", and substr(0, npos) keeps the whole string;
  // "IMAGE/PNG; q=1" becomes "IMAGE/PNG" before trimming and lower-casing.
  const std::string_view before_parameters = value.substr(0, value.find(';'));
  const std::string lowered = vexo::pytext::lower(vexo::pytext::strip(before_parameters));
  return std::string(vexo::pytext::cut(lowered, kMaxMimeTypeLength));
}

// Sorting first lets unique remove every duplicate rather than only adjacent ones, and it gives
// messages and accessors a fixed order.
void sort_unique(std::vector<std::string>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::vector<std::string> _normalize_supported_mime_types(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  const std::size_t read = std::min(values.size(), kMaxSupportedMimeTypes);
  for (std::size_t i = 0; i < read; ++i) {
    std::string pattern = bounded_mime_text(values[i]);
    if (!pattern.empty() && pattern.back() == '/') pattern += '*';
    if (detail::matches_mime_type(pattern, /*allow_wildcard=*/true)) out.push_back(std::move(pattern));
  }
  sort_unique(out);
  return out;
}

std::optional<std::string> _normalize_media_mime_type(std::string_view value) {
  std::string mime = bounded_mime_text(value);
  if (!detail::matches_mime_type(mime)) return std::nullopt;
  return mime;
}

std::optional<std::string> _normalize_input_kind(std::string_view value) {
  std::string label = vexo::pytext::lower(vexo::pytext::strip(value));
  // Only spaces become underscores, so "HTTP URL" becomes "http_url" while "http-url" stays
  // unmatched.
  std::replace(label.begin(), label.end(), ' ', '_');
  if (std::find(kSupportedInputKinds.begin(), kSupportedInputKinds.end(), label) ==
      kSupportedInputKinds.end()) {
    return std::nullopt;
  }
  return label;
}

std::vector<std::string> _normalize_supported_input_kinds(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  const std::size_t read = std::min(values.size(), kMaxSupportedMimeTypes);
  for (std::size_t i = 0; i < read; ++i) {
    if (auto label = _normalize_input_kind(values[i])) out.push_back(std::move(*label));
  }
  sort_unique(out);
  return out;
}

// Turns a label back into user-facing text: "google_drive_url" reads "google drive url".
std::string spaced(std::string label) {
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

std::string joined(const std::vector<std::string>& values, std::string_view separator,
                   bool with_spaces = false) {
  std::string out;
  for (const std::string& value : values) {
    // The separator goes only between items, so a single item gets none and an empty list yields
    // an empty string.
    if (!out.empty()) out += separator;
    out += with_spaces ? spaced(value) : value;
  }
  return out;
}

vexo::List as_list(const std::vector<std::string>& values) {
  return vexo::List(values.begin(), values.end());
}

}  // namespace

struct MediaInputUnsupportedError::Prepared {
  MessageValues message_values;
  vexo::Map debug_info;
  std::vector<std::string> supported_mime_types;
  std::vector<std::string> supported_input_kinds;
};

MediaInputUnsupportedError::Prepared MediaInputUnsupportedError::prepare(const Options& options) {
  Prepared p;
  // Both supported lists are normalised even when the matching rejected value is absent, so they
  // are still kept and reported by to_safe_dict.
  p.supported_mime_types = _normalize_supported_mime_types(options.supported_mime_types);
  p.supported_input_kinds = _normalize_supported_input_kinds(options.supported_input_kinds);
  const std::optional<std::string> mime =
      options.mime_type ? _normalize_media_mime_type(*options.mime_type) : std::nullopt;
  const std::optional<std::string> kind =
      options.input_kind ? _normalize_input_kind(*options.input_kind) : std::nullopt;
  // The checks run in this order, so when both values are invalid the MIME error is thrown. A
  // value that is given but cannot be normalised is an error and is not ignored.
  if (options.mime_type && !mime) {
    throw vexo_core::ValueError(
        "mime_type must be a valid MIME type when reporting an unsupported media type.");
  }
  if (options.input_kind && !kind) {
    throw vexo_core::ValueError(
        "input_kind must be a supported input form when reporting an unsupported input.");
  }
  if (!options.mime_type && !options.input_kind) {
    throw vexo_core::ValueError("Provide mime_type or input_kind to identify the unsupported input.");
  }

  std::vector<std::string> unsupported, guidance;
  vexo::Map entries;
  // Each present value adds one phrase and one guidance sentence, MIME first. An empty supported
  // list switches the guidance to a sentence that names no types.
  if (mime) {
    unsupported.push_back("media type (MIME type " + *mime + ")");
    guidance.push_back(p.supported_mime_types.empty()
                           ? "No supported media types are configured for this operation. "
                             "Configure accepted media types or select another operation."
                           : "Use one of these media types: " +
                                 joined(p.supported_mime_types, ", ") + ".");
    // These normalised values overlay the caller's debug_info and replace any keys there with the
    // same name.
    entries.set("mime_type", *mime);
  }
  if (kind) {
    unsupported.push_back(spaced(*kind) + " input form");
    guidance.push_back(
        p.supported_input_kinds.empty()
            ? "Check which input forms this operation accepts, or select another operation."
            : "Use one of these input forms: " +
                  joined(p.supported_input_kinds, ", ", /*with_spaces=*/true) + ".");
    entries.set("input_kind", *kind);
  }
  // With both values present, the phrases join as "media type (MIME type audio/wav) and data uri
  // input form", and the guidance sentences join with a single space.
  p.message_values = {{"unsupported_input", joined(unsupported, " and ")},
                      {"supported_inputs", joined(guidance, " ")}};
  p.debug_info = detail::with_entries(options.debug_info, entries);
  return p;
}

// Delegating makes prepare run before the MediaError base is built, so argument errors throw
// before any base exists and the base receives finished message values.
MediaInputUnsupportedError::MediaInputUnsupportedError(const Options& options)
    : MediaInputUnsupportedError(kClassInfo, prepare(options)) {}

MediaInputUnsupportedError::MediaInputUnsupportedError(const ErrorClassInfo& info,
                                                       Prepared prepared)
    : MediaError(info, prepared.message_values, prepared.debug_info),
      supported_mime_types_(std::move(prepared.supported_mime_types)),
      supported_input_kinds_(std::move(prepared.supported_input_kinds)) {}

vexo::Map MediaInputUnsupportedError::to_safe_dict(ToSafeDictOptions options) const {
  vexo::Map out = MultimodalError::to_safe_dict(options);
  if (!supported_mime_types_.empty()) {
    out.set("supported_mime_types", as_list(supported_mime_types_));
  }
  if (!supported_input_kinds_.empty()) {
    out.set("supported_input_kinds", as_list(supported_input_kinds_));
  }
  return out;
}

// The track also goes into debug_info as "modality", overriding any caller value under that key.
MediaTrackMissingError::MediaTrackMissingError(const ErrorClassInfo& info, const Options& options)
    : MediaError(info,
                 [&options]() -> MessageValues {
                   // The comparison is exact and case-sensitive, so "Audio" is refused.
                   if (options.track != "audio" && options.track != "video") {
                     throw vexo_core::ValueError("track must be 'audio' or 'video'.");
                   }
                   return {{"track", options.track}};
                 }(),
                 detail::with_entries(options.debug_info, {{"modality", options.track}})) {}

}  // namespace vexo_multimodal::exceptions
