// The root of every error the library raises, and its three abstract families.
//
//   try {
//     ...
//   } catch (const vexo_multimodal::exceptions::MediaError& e) {
//     log(e.verbose());                       // class, code, reference, diagnostics
//     return e.to_safe_dict();                // {"code", "message", "reference_id"}
//   }
//
// A concrete class declares its name, code, message template and optional
// placeholder defaults in one constexpr `ErrorClassInfo` and hands it up the
// constructor chain with its named message values; the root renders the
// message, draws the reference identifier and sanitises the diagnostics.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_multimodal::exceptions {

// The default text of an optional placeholder.
struct MessageDefault {
  std::string_view name;
  std::string_view text;
};
using MessageDefaults = std::span<const MessageDefault>;

// Class-level declarations of an error class.
struct ErrorClassInfo {
  std::string_view name;             // the class name users know
  std::string_view code;             // "VEXO-MM-..."; empty for none
  std::string_view default_message;  // template with {name} placeholders
  MessageDefaults optional_message_defaults{};
};

// Named values for the placeholders of a template, in the constructor's order.
// A null value is absent; a value that is not text is shown by vexo::str.
using MessageValues = std::vector<std::pair<std::string, vexo::Value>>;

// Selects the constructors that take a complete, caller-composed message.
struct FromMessage {};

struct ToSafeDictOptions {
  bool include_debug_info = false;
};

class MultimodalError : public vexo_core::BaseError {
 public:
  std::string type_name() const override { return std::string(info_->name); }
  std::string_view code() const override { return info_->code; }
  std::string_view default_message() const override { return info_->default_message; }
  MessageDefaults optional_message_defaults() const { return info_->optional_message_defaults; }
  const ErrorClassInfo& class_info() const noexcept { return *info_; }

  // "ref_" and 12 random lower-case hexadecimal digits, drawn per instance.
  const std::string& reference_id() const noexcept { return reference_id_; }

  // "code" ("VEXO-UNKNOWN" when the class declares none), "message",
  // "reference_id" and, on request, "debug_info": the stored diagnostics
  // sanitised afresh, without any "traceback".
  virtual vexo::Map to_safe_dict(ToSafeDictOptions options = {}) const;

  // "<Class> [<code>] (<reference_id>): <message>\nDebug Info:\n  <key>: <value>..."
  std::string verbose() const;

 protected:
  // Renders the class template from `message_values` over the class's optional
  // defaults. Throws vexo_core::ValueError "<name> must have a non-empty value."
  // for a blank value without a default, vexo_core::KeyError for a placeholder
  // with neither value nor default.
  MultimodalError(const ErrorClassInfo& info, const MessageValues& message_values,
                  const std::optional<vexo::Map>& debug_info);
  // Takes `message` as the complete public message.
  MultimodalError(const ErrorClassInfo& info, FromMessage, std::string message,
                  const std::optional<vexo::Map>& debug_info);

 private:
  const ErrorClassInfo* info_;
  std::string reference_id_;
};

// Failures about media content or its source.
class MediaError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

// Failures while an operation processes accepted input.
class MediaOperationError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

// Component set-up, configuration and availability failures.
class ComponentError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

namespace detail {

// The text, or null (absent) for none.
inline vexo::Value optional_text(const std::optional<std::string>& text) {
  return text ? vexo::Value(*text) : vexo::Value();
}

// A copy of `debug_info` (empty when absent) with `entries` set over it.
vexo::Map with_entries(const std::optional<vexo::Map>& debug_info, const vexo::Map& entries);

}  // namespace detail

// What every concrete class declares besides its fields and constructor:
// `_from_message` (an instance carrying a caller-composed message, skipping
// the class's own constructor), the type name (which also settles the overrider
// shared with a standard kind base), and the protected constructor that lets
// `_from_message` and subclasses through to `BASE`.
#define VEXO_MM_CONCRETE_ERROR(CLASS, BASE)                                            \
 public:                                                                               \
  static CLASS _from_message(std::string message,                                      \
                             std::optional<vexo::Map> debug_info = std::nullopt) {     \
    return CLASS(kClassInfo, ::vexo_multimodal::exceptions::FromMessage{},             \
                 std::move(message), debug_info);                                      \
  }                                                                                    \
  std::string type_name() const override { return MultimodalError::type_name(); }      \
                                                                                       \
 protected:                                                                            \
  CLASS(const ::vexo_multimodal::exceptions::ErrorClassInfo& info,                     \
        ::vexo_multimodal::exceptions::FromMessage tag, std::string message,           \
        const std::optional<vexo::Map>& debug_info)                                    \
      : BASE(info, tag, std::move(message), debug_info) {}                             \
                                                                                       \
 public:

}  // namespace vexo_multimodal::exceptions
