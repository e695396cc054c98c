// Owning handles over the GStreamer C API, element by element.
//
//   vexo::gst::ensure_initialized();
//   vexo::gst::Element pipeline = vexo::gst::pipeline("transcoder");
//   vexo::gst::Element src = vexo::gst::make("filesrc", "src");   // null when missing
//   if (!src) report_missing("filesrc");
//   vexo::gst::set(src, "location", path);
//   vexo::gst::add(pipeline, src);                                 // pipeline refs it
//   vexo::gst::connect(dbin.get(), "pad-added",
//       std::function<void(GstElement*, GstPad*)>([&](GstElement*, GstPad* pad) { ... }),
//       {.on_error = log_it});
//
// The pitfalls this layer guards against:
// - Floating references: every element made here is sunk at once, so the
//   handle owns a full reference. `gst_bin_add` then takes a reference of its
//   own, and an element the bin refuses (a name clash) stays alive in the
//   handle instead of being destroyed behind the caller's back.
// - Exceptions crossing C frames: a signal handler runs on a GStreamer
//   streaming thread inside C code. The trampolines installed by `connect`
//   catch every exception, hand it to the connection's error sink (itself
//   guarded) and answer the signal with the fallback value.
// - Text pipelines: there is no wrapper of gst_parse_launch; pipelines are
//   built element by element, so caller text never becomes pipeline syntax.
// - Lost errors: decodebin drops every ERROR that a child posts while it is
//   still trying that child (bringing it to PAUSED), meant for a child it then
//   refuses. A demuxer whose streaming task fails at once (a truncated MP4
//   without its index: "This file contains no playable streams") can post its
//   error inside that moment and still be kept; nothing else ever happens and
//   the pipeline waits forever. Every decodebin made here hands such an error
//   on once the child has been kept (see guard_decodebin_errors).
//
// Include this header only from .cc files that talk to GStreamer: it brings in
// <gst/gst.h>.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexo::gst {

// ------------------------------------------------------------ references --

// Releases a reference with the function `Unref`.
template <class T, void (*Unref)(T*)>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller owns (a "transfer full" result).
  static Handle adopt(T* ptr) {
    Handle h;
    h.ptr_ = ptr;
    return h;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Gives the reference away (to a "transfer full" parameter).
  T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(ptr_, nullptr)) Unref(p);
  }

 private:
  T* ptr_ = nullptr;
};

namespace detail {
template <class T>
void object_unref(T* p) {
  gst_object_unref(p);
}
inline void caps_unref(GstCaps* c) { gst_caps_unref(c); }
inline void message_unref(GstMessage* m) { gst_message_unref(m); }
inline void error_free(GError* e) { g_error_free(e); }
inline void text_free(gchar* t) { g_free(t); }
}  // namespace detail

// A reference to a GstObject (element, pad, bus, factory, ...).
template <class T>
class ObjectRef : public Handle<T, &detail::object_unref<T>> {
  using Base = Handle<T, &detail::object_unref<T>>;

 public:
  using Base::Base;
  ObjectRef(Base&& base) noexcept : Base(std::move(base)) {}

  // Adds a reference of our own to a borrowed ("transfer none") object; a
  // floating one is sunk.
  static ObjectRef retain(T* ptr) {
    if (ptr) gst_object_ref_sink(ptr);
    return ObjectRef(Base::adopt(ptr));
  }
  // A "transfer full" result, sinking it when it is floating.
  static ObjectRef adopt_sink(T* ptr) {
    if (ptr && g_object_is_floating(ptr)) g_object_ref_sink(ptr);
    return ObjectRef(Base::adopt(ptr));
  }
};

using Element = ObjectRef<GstElement>;
using Pad = ObjectRef<GstPad>;
using Bus = ObjectRef<GstBus>;
using Factory = ObjectRef<GstElementFactory>;
using Caps = Handle<GstCaps, &detail::caps_unref>;
using Message = Handle<GstMessage, &detail::message_unref>;
using Error = Handle<GError, &detail::error_free>;
using Text = Handle<gchar, &detail::text_free>;

// --------------------------------------------------------- initialisation --

// Whether gst_init has run in this process.
bool is_initialized();
// Runs gst_init with no arguments when it has not run yet; false when
// GStreamer could not be initialised (the reason in `error`, when given).
bool ensure_initialized(std::string* error = nullptr);

// -------------------------------------------------------------- elements --

// A new element of `factory`, named `name` (GStreamer chooses a name when it
// is empty); null when the factory is not installed or refuses. A decodebin
// comes with guard_decodebin_errors installed.
Element make(std::string_view factory, std::string_view name = {});
// Makes `decodebin` hand on the ERROR a child posted while decodebin was
// trying it, once decodebin has kept that child (a child it refuses, to try
// the next candidate, stays silent as before). The error goes up from the
// decodebin as if it had passed it itself: it reaches the pipeline's bus with
// the child as its source, and fails a state change still in progress. Call it
// before the decodebin runs; a second call does nothing.
void guard_decodebin_errors(GstElement* decodebin);
// The same for every decodebin that `bin` (a uridecodebin, say) adds to
// itself from now on.
void guard_decodebin_errors_within(GstElement* bin);
// A new, empty pipeline; null when GStreamer refuses.
Element pipeline(std::string_view name);
// Whether the default registry holds an element factory of that name (no
// element is created).
bool has_element_factory(std::string_view name);
// The factory name of an object that is an element made by a factory; none
// otherwise (a plain object, a bin made without a factory, null).
std::optional<std::string> factory_name_of(GstObject* object);
// The object's name ("" for null).
std::string name_of(gpointer object);
// The element owning a pad, as text: its name, or "unknown".
std::string parent_name_of(GstPad* pad);

// Adds `element` to `bin`; the caller keeps its own reference either way.
bool add(GstElement* bin, GstElement* element);
inline bool add(const Element& bin, const Element& element) { return add(bin.get(), element.get()); }
// Element-level link; GStreamer picks the pads.
bool link(GstElement* upstream, GstElement* downstream);
// The element's always pad of that name (null when it has none).
Pad static_pad(GstElement* element, const char* name);
// References to the element's source pads as they are now, in order.
std::vector<Pad> src_pads(GstElement* element);
// The caps currently negotiated on a pad (null while none are set).
Caps current_caps(GstPad* pad);
// The caps a pad can carry (its query caps; null for a null pad). Before any
// are negotiated they still tell what kind of stream it is: a decodebin pad
// whose decoder never put out a buffer has none current, yet is video/x-raw.
Caps possible_caps(GstPad* pad);
// Caps parsed from text (null when the text does not parse).
Caps caps_from_string(std::string_view text);
// The serialised caps; "" for null.
std::string to_string(const GstCaps* caps);
// The name of the first structure ("" when there is none).
std::string first_structure_name(const GstCaps* caps);
// The nick of a pad link result ("ok", "refused", ...).
std::string link_result_name(GstPadLinkReturn result);

// Keeps the timestamps of the raw audio leaving `pad` from running back: a
// buffer stamped before the end of the one before it (its time plus its
// duration, or its samples at the caps' rate), or not stamped at all, is
// restamped at that end (a segment or flush starts over).
// Some demuxers stamp decoded audio wrongly (a 96 kHz PCM MOV gives every
// buffer the time 0), and encoders and muxers then drop or overlap nearly
// all of it. Forward gaps are left as they are. Add it before any probe that
// reads the times.
void follow_audio_samples(GstPad* pad);

// Property setters (by name; enumerations and flags take their nick as text).
void set(GstElement* element, const char* property, const std::string& value);
void set(GstElement* element, const char* property, const char* value);
void set(GstElement* element, const char* property, bool value);
void set(GstElement* element, const char* property, int value);
void set(GstElement* element, const char* property, GstCaps* value);
// Sets a property from its text form (enum/flag nicks, numbers).
void set_from_string(GstElement* element, const char* property, const std::string& value);

// ------------------------------------------------------------------- bus --

// One blocking wait for a message of the given types (GST_CLOCK_TIME_NONE
// waits forever); null when the wait expired.
Message timed_pop(GstElement* pipeline, GstClockTime timeout, GstMessageType types);
// Takes the first pending message of the given types without waiting.
Message pop_pending(GstElement* pipeline, GstMessageType types);
// Posts an application message named `name` on the pipeline's bus (used to
// wake a bus wait from another thread).
bool post_application(GstElement* pipeline, const char* name);
// Posts an ERROR of `domain`'s `code` with `text` (message and debug text)
// from `element`, as the element would post it itself; callable from a
// streaming thread.
bool post_error(GstElement* element, GQuark domain, gint code, const char* text);
// post_error of GST_STREAM_ERROR's `code`.
bool post_stream_error(GstElement* element, GstStreamError code, const char* text);

struct ParsedError {
  Error error;                       // never null for an ERROR message
  std::optional<std::string> debug;  // the debug text, when GStreamer gave one
};
ParsedError parse_error(GstMessage* message);

// ------------------------------------------------------------- signals --

// What a trampoline does with an exception its handler threw.
using ErrorSink = std::function<void(const std::string& signal, std::exception_ptr error)>;

// Default error sink: one line on stderr naming the signal and the error.
void default_error_sink(const std::string& signal, std::exception_ptr error);

namespace detail {

template <class R>
struct Fallback {
  R value{};
};
template <>
struct Fallback<void> {};

template <class Sig>
struct Closure;

template <class R, class... Args>
struct Closure<R(Args...)> {
  std::function<R(Args...)> fn;
  std::string signal;
  ErrorSink on_error;
  Fallback<R> fallback;

  static R trampoline(Args... args, gpointer data) noexcept {
    auto* self = static_cast<Closure*>(data);
    try {
      return self->fn(args...);
    } catch (...) {
      self->report(std::current_exception());
    }
    if constexpr (!std::is_void_v<R>) return self->fallback.value;
  }
  void report(std::exception_ptr error) noexcept {
    try {
      if (on_error) {
        on_error(signal, error);
      } else {
        default_error_sink(signal, error);
      }
    } catch (...) {
      // The sink itself failed: nothing more can be reported from a C frame.
    }
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<Closure*>(data); }
};

}  // namespace detail

template <class R>
struct ConnectOptions {
  ErrorSink on_error{};      // default: default_error_sink
  R fallback{};              // the answer when the handler threw
};
template <>
struct ConnectOptions<void> {
  ErrorSink on_error{};
};

// Connects `handler` to `signal` of `instance` for the instance's lifetime
// (the closure is freed with it). `Sig` is the signal's C signature without
// the trailing user-data pointer: void(GstElement*, GstPad*) for "pad-added".
// Returns the handler id.
template <class R, class... Args>
gulong connect(gpointer instance, const char* signal, std::function<R(Args...)> handler,
               ConnectOptions<R> options = {}) {
  using C = detail::Closure<R(Args...)>;
  auto* closure = new C{std::move(handler), signal, std::move(options.on_error), {}};
  if constexpr (!std::is_void_v<R>) closure->fallback.value = options.fallback;
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&C::trampoline),
                               closure, &C::destroy, GConnectFlags{});
}

}  // namespace vexo::gst
