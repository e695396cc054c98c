/*
 * Implements Caption's validation hooks. A hook on the whole input renames superseded option
 * names, per-field hooks turn null into defaults, and the multimodal_context hook turns each item
 * into an attachment value or keeps it as plain text. Items that are neither attachments nor bytes
 * go to a resolver. That is the override set through set_media_resolver_for_testing if one is
 * installed, otherwise get_media_binary made blocking with syncify. The override is a
 * function-local static guarded by a mutex, and the notice hooks are built once at the same
 * indexes as kSuperseded.
 */
#include "vexo_multimodal/schema/caption.h"

#include <array>
#include <exception>
#include <mutex>
#include <string_view>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/schema/deprecated_imports.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::schema {
namespace {

using constants::CaptionConstants;

// The superseded option names, the fields they stand for, and the details of
// their notices.
struct Superseded {
  std::string_view old_name;
  std::string_view field;
  std::string_view details;
};

// handle_deprecated_fields walks this table in order, and notice_operations builds one hook per
// entry at the same index. Notices are therefore given in table order, and an entry added here
// gets its own hook automatically.
constexpr std::array<Superseded, 4> kSuperseded{{
    {"image_one_liner", "text_one_liner",
     "Parameter 'image_one_liner' is deprecated. Use 'text_one_liner' instead."},
    {"image_description", "text_context",
     "Parameter 'image_description' is deprecated. Use 'text_context' instead."},
    {"image_metadata", "media_metadata",
     "Parameter 'image_metadata' is deprecated. Use 'media_metadata' instead."},
    {"attachments_context", "multimodal_context",
     "Parameter 'attachments_context' is deprecated. Use 'multimodal_context' instead."},
}};

// The notice operations (_warn_deprecated_image_one_liner, ...), in the order
// of kSuperseded, each marked once.
const std::array<std::function<void()>, kSuperseded.size()>& notice_operations() {
  // Built once during static initialisation. Each hook is named _warn_deprecated_ plus the old
  // name, for example _warn_deprecated_image_one_liner, and that is the name notice handlers
  // receive.
  static const auto all = [] {
    std::array<std::function<void()>, kSuperseded.size()> out;
    for (std::size_t i = 0; i < kSuperseded.size(); ++i) {
      out[i] = detail::deprecated_hook("_warn_deprecated_" + std::string(kSuperseded[i].old_name),
                                       kSuperseded[i].details);
    }
    return out;
  }();
  return all;
}

// Produces the bracketed type text used in the error messages; an int item, for example, gives
// <class 'int'>.
std::string class_text(const vexo::Value& v) { return "<class '" + v.type_name() + "'>"; }

// The media-source resolver with its default allow-list, made blocking. The
// resolver runs on a private event loop on a thread of its own, so a record
// built inside a coroutine never needs (or re-enters) the caller's loop to
// finish the read; the constructing thread just waits for it.
std::pair<vexo::Bytes, std::optional<std::string>> resolve_media(const vexo::Value& source) {
  // Static, so the blocking wrapper is made once and shared by every call.
  static const auto blocking = vexo_core::syncify(
      [](const vexo::Value& item) { return utils::get_media_binary(item); });
  return blocking(source);
}

std::mutex& resolver_mutex() {
  static std::mutex m;
  return m;
}
MediaResolver& resolver_override() {
  static MediaResolver resolver;
  return resolver;
}

// Copies the override under the lock and calls it after the lock is released. A slow or throwing
// resolver then never holds the mutex, and a swap happening at the same time cannot destroy the
// function while it runs.
std::pair<vexo::Bytes, std::optional<std::string>> resolve(const vexo::Value& item) {
  MediaResolver resolver;
  {
    std::lock_guard lock(resolver_mutex());
    resolver = resolver_override();
  }
  // An empty std::function tests false, so having no override falls back to the default resolver.
  return resolver ? resolver(item) : resolve_media(item);
}

}  // namespace

// Swaps under the same mutex that resolve copies under, and returns the displaced resolver so a
// test can put it back.
MediaResolver set_media_resolver_for_testing(MediaResolver resolver) {
  std::lock_guard lock(resolver_mutex());
  std::swap(resolver_override(), resolver);
  return resolver;
}

vexo::Value Caption::handle_deprecated_fields(vexo::Value values) {
  // Input that is not a map is returned unchanged.
  if (!values.is_map()) return values;
  vexo::Map& map = values.as_map();
  for (std::size_t i = 0; i < kSuperseded.size(); ++i) {
    const Superseded& s = kSuperseded[i];
    const vexo::Value* old_value = map.find(s.old_name);
    if (!old_value) continue;
    // The notice is given whenever the old name is present, even if the current name is also
    // given.
    notice_operations()[i]();
    // Copied before the erase, because erasing that entry invalidates the pointer found above.
    vexo::Value moved = *old_value;
    map.erase(s.old_name);
    // The current name wins. With image_one_liner "a" and text_one_liner "b", the old value is
    // discarded and text_one_liner stays "b".
    if (!map.contains(s.field)) map.set(s.field, std::move(moved));
  }
  return values;
}

vexo::Value Caption::handle_none_values(const vexo::Value& str_value) {
  // Only null is replaced; an empty string is kept as given.
  return str_value.is_null() ? vexo::Value(std::string(CaptionConstants::NOT_GIVEN)) : str_value;
}

vexo::Value Caption::handle_none_number_of_captions(const vexo::Value& caption_value) {
  return caption_value.is_null() ? vexo::Value(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS)
                                 : caption_value;
}

vexo::Value Caption::handle_none_metadata(const vexo::Value& metadata_value) {
  return metadata_value.is_null() ? vexo::Value(vexo::Map()) : metadata_value;
}

vexo::Value Caption::handle_multimodal_context(const vexo::Value& multimodal_value) {
  using vexo_inference::Attachment;
  // Null gives an empty list rather than an error.
  if (multimodal_value.is_null()) return vexo::List();
  const vexo::List* items = multimodal_value.if_list();
  // Anything that is not a list, including a single string or bytes, raises TypeError straight
  // away rather than becoming a validation issue.
  if (!items) {
    throw vexo_core::TypeError("Unsupported multimodal_context type: " +
                               class_text(multimodal_value));
  }
  vexo::List out;
  out.reserve(items->size());
  for (const vexo::Value& item : *items) {
    // Values that already decode as attachments are kept as they are and are never resolved.
    if (Attachment::from_value(item)) {
      out.push_back(item);
    } else if (item.is_bytes()) {
      out.push_back(Attachment::to_value(Attachment::from_bytes(item.as_bytes())));
    } else {
      // The failure is captured and handled after the catch. That way cancellation can be rethrown
      // unchanged, and other errors can become the cause of the TypeError.
      std::exception_ptr failure;
      try {
        auto [data, filename] = resolve(item);
        out.push_back(
            Attachment::to_value(Attachment::from_bytes(std::move(data), filename.value_or(""))));
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) continue;
      // Cancellation must reach the caller as it is, never turned into text or a TypeError.
      if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
      // A string that names no readable media is plain context text.
      if (item.is_string()) {
        out.push_back(item);
        continue;
      }
      // raise_from attaches the resolver's error as the cause, which callers can read back from
      // the TypeError.
      vexo_core::raise_from(
          vexo_core::TypeError("Unsupported item type in multimodal_context: " + class_text(item)),
          failure);
    }
  }
  return out;
}

const vexo::records::Schema<Caption>& Caption::schema() {
  // The hook on the whole input runs before any field hook, so a renamed old name gets the same
  // null handling as the current name. output_schema and schema_description have no null hook, so
  // null there is a string_type issue. The bound ge=1 is checked after null has become the
  // default.
  static const auto s =
      vexo::records::Schema<Caption>("Caption")
          .before(&Caption::handle_deprecated_fields)
          .field("text_one_liner", &Caption::text_one_liner, {.before = &handle_none_values})
          .field("text_context", &Caption::text_context, {.before = &handle_none_values})
          .field("domain_knowledge", &Caption::domain_knowledge, {.before = &handle_none_values})
          .field("number_of_captions", &Caption::number_of_captions,
                 {.ge = 1, .before = &handle_none_number_of_captions})
          .field("language", &Caption::language, {.before = &handle_none_values})
          .field("media_metadata", &Caption::media_metadata, {.before = &handle_none_metadata})
          .field("multimodal_context", &Caption::multimodal_context,
                 {.before = &handle_multimodal_context})
          .field("output_schema", &Caption::output_schema)
          .field("schema_description", &Caption::schema_description);
  return s;
}

}  // namespace vexo_multimodal::schema
