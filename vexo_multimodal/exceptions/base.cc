/*
 * Builds the root error's public message, reference identifier and diagnostics. The rendering
 * constructor turns a class's ErrorClassInfo and named values into text through render_message.
 * That function lays the class's optional defaults down first, overlays the non-blank values and
 * substitutes them with fill_template. It then hands the text to the FromMessage constructor,
 * which stores it, draws a fresh reference identifier and merges the diagnostics. to_safe_dict and
 * verbose derive their output afresh from that stored state on each call.
 */
#include "vexo_multimodal/exceptions/base.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"

namespace vexo_multimodal::exceptions {
namespace {

// Six random bytes give the twelve hexadecimal digits, so the byte array below is sized as half of
// this.
constexpr std::size_t kMaxReferenceIdLength = 12;
constexpr std::string_view kUnavailableMessage = "Error details are unavailable.";
constexpr std::string_view kUnknownCode = "VEXO-UNKNOWN";

// The first 12 hexadecimal digits of a random version-4 UUID are all random:
// 48 random bits.
std::string new_reference_id() {
  unsigned char bytes[kMaxReferenceIdLength / 2];
  // RAND_bytes reports success with 1; on any other result each byte is taken instead from a
  // std::random_device draw, keeping only its low eight bits.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "ref_";
  // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so the identifier is "ref_"
  // plus 12 digits, 16 characters in all.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

using Filled = std::vector<std::pair<std::string, std::string>>;

// Replaces the text of an existing name in place or appends it, so a given value overrides a class
// default without adding a second entry.
void set_filled(Filled& filled, std::string_view name, std::string text) {
  for (auto& [key, value] : filled) {
    if (key == name) {
      value = std::move(text);
      return;
    }
  }
  filled.emplace_back(std::string(name), std::move(text));
}

// Fills `{name}` placeholders ("{{" and "}}" are literal braces).
std::string fill_template(std::string_view tmpl, const Filled& filled) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    // A doubled brace emits one brace and skips its twin, so "{{x}}" renders as "{x}"; a lone '}'
    // fails this test and is copied as is below.
    if ((c == '{' || c == '}') && i + 1 < tmpl.size() && tmpl[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    // The name runs to the next '}', with no nesting: "{a{b}" looks up the name "a{b".
    const std::size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) {
      throw vexo_core::ValueError("Single '{' encountered in format string");
    }
    const std::string_view name = tmpl.substr(i + 1, close - i - 1);
    auto it = std::find_if(filled.begin(), filled.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == filled.end()) throw vexo_core::KeyError("'" + std::string(name) + "'");
    // Substituted text is appended without being scanned again, so braces inside a value such as
    // "{x}" stay literal.
    out += it->second;
    i = close;
  }
  return out;
}

std::string render_message(const ErrorClassInfo& info, const MessageValues& message_values) {
  // An empty class template falls back to the fixed sentence; the values are still checked against
  // the class's defaults.
  const std::string_view tmpl =
      info.default_message.empty() ? kUnavailableMessage : info.default_message;
  Filled filled;
  for (const MessageDefault& d : info.optional_message_defaults) {
    filled.emplace_back(std::string(d.name), std::string(d.text));
  }
  for (const auto& [name, value] : message_values) {
    const std::string* text = value.if_string();
    // Null or all-whitespace text counts as blank, while a non-text value never does; non-blank
    // text keeps its spaces, so " disk full " renders untrimmed.
    const bool blank = value.is_null() || (text && vexo::pytext::is_blank(*text));
    if (blank) {
      const bool has_default =
          std::any_of(info.optional_message_defaults.begin(), info.optional_message_defaults.end(),
                      [&](const MessageDefault& d) { return d.name == name; });
      // A blank name with a default keeps the default. Otherwise the first blank in the given
      // order throws, even for a name the template never uses.
      if (has_default) continue;
      throw vexo_core::ValueError(name + " must have a non-empty value.");
    }
    set_filled(filled, name, text ? *text : vexo::str(value));
  }
  return fill_template(tmpl, filled);
}

}  // namespace

MultimodalError::MultimodalError(const ErrorClassInfo& info, const MessageValues& message_values,
                                 const std::optional<vexo::Map>& debug_info)
    : MultimodalError(info, FromMessage{}, render_message(info, message_values), debug_info) {}

MultimodalError::MultimodalError(const ErrorClassInfo& info, FromMessage, std::string message,
                                 const std::optional<vexo::Map>& debug_info)
    : vexo_core::BaseError(std::move(message)), info_(&info), reference_id_(new_reference_id()) {
  // safe_debug_info is given the class name, the caller's map and the final message, and its
  // result is merged into the stored debug_info.
  this->debug_info.update(safe_debug_info(info.name, debug_info, this->message()));
}

vexo::Map MultimodalError::to_safe_dict(ToSafeDictOptions options) const {
  const std::string_view declared = code();
  // An empty class code becomes "VEXO-UNKNOWN" only in this map; code() itself still returns it
  // empty.
  vexo::Map out{{"code", declared.empty() ? kUnknownCode : declared},
                {"message", message()},
                {"reference_id", reference_id_}};
  if (options.include_debug_info) {
    // Re-deriving from the current debug_info means entries set after construction pass through
    // the same step; only the copy loses "traceback".
    vexo::Map diagnostics = safe_debug_info(type_name(), debug_info, message());
    diagnostics.erase("traceback");
    out.set("debug_info", std::move(diagnostics));
  }
  return out;
}

std::string MultimodalError::verbose() const {
  // code() is used unchanged here, so a class without a code shows "[]".
  std::string out = type_name() + " [" + std::string(code()) + "] (" + reference_id_ +
                    "): " + message() + "\nDebug Info:";
  const vexo::Map safe = to_safe_dict({.include_debug_info = true});
  if (const vexo::Value* entry = safe.find("debug_info"); entry && entry->is_map()) {
    for (const auto& [key, value] : entry->as_map()) out += "\n  " + key + ": " + vexo::str(value);
  }
  return out;
}

namespace detail {

// The given entries win over the caller's entries of the same name; the caller's map is copied and
// left unchanged.
vexo::Map with_entries(const std::optional<vexo::Map>& debug_info, const vexo::Map& entries) {
  vexo::Map copy = debug_info.value_or(vexo::Map());
  copy.update(entries);
  return copy;
}

}  // namespace detail
}  // namespace vexo_multimodal::exceptions
