#include "support/gst/gst.h"

#include <gst/audio/audio.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace vexo::gst {

// ------------------------------------------------- decodebin's lost errors --
//
// decodebin's children post on its internal bus, where decodebin decides what
// goes up. Each child gets a relay bus of its own in front of that bus, and
// decodebin one in front of its parent's, so an ERROR of a child can be
// followed: the child's relay hands it to decodebin and, on the same thread
// and before that call returns, decodebin's relay sees it again when decodebin
// passes it up. An error that did not pass is judged on a GStreamer thread
// once the child's state change is over: a child that decodebin kept has
// failed for good, and its error goes up from the decodebin.
namespace {

// The error a child's relay is handing to decodebin on this thread, and
// whether decodebin passed it up meanwhile.
thread_local GstMessage* t_handed_error = nullptr;
thread_local bool t_passed_up = false;

// How long the judgement waits for the state change decodebin is making.
constexpr GstClockTime kTryWait = 10 * GST_SECOND;

struct Relay {
  explicit Relay(GstBus* to, GstElement* from) : target(to), child(from) {}
  ~Relay() { gst_object_unref(target); }
  GstBus* target;           // owned; where every message goes on
  GstElement* child;        // only compared; null on decodebin's own relay
  std::atomic<bool> judged{false};  // one judgement per child
};

struct DroppedError {
  GstElement* decodebin;  // every member is a reference
  GstObject* top;         // the outermost bin: alive while the error goes up
  GstMessage* message;
};

void free_dropped_error(gpointer data) {
  auto* d = static_cast<DroppedError*>(data);
  gst_message_unref(d->message);
  gst_object_unref(d->top);
  gst_object_unref(d->decodebin);
  delete d;
}

void judge_dropped_error(GstElement* child, gpointer data) {
  auto* d = static_cast<DroppedError*>(data);
  gst_element_get_state(child, nullptr, nullptr, kTryWait);  // decodebin's try is over
  GST_OBJECT_LOCK(child);
  const bool kept = GST_OBJECT_PARENT(child) == GST_OBJECT_CAST(d->decodebin) &&
                    GST_STATE_TARGET(child) >= GST_STATE_PAUSED &&
                    GST_STATE_RETURN(child) != GST_STATE_CHANGE_FAILURE;
  GST_OBJECT_UNLOCK(child);
  // Errors that decodebin drops while the pipeline shuts down stay dropped.
  bool running = true;
  if (GST_IS_ELEMENT(d->top)) {
    GST_OBJECT_LOCK(d->top);
    running = GST_STATE_TARGET(GST_ELEMENT_CAST(d->top)) >= GST_STATE_PAUSED;
    GST_OBJECT_UNLOCK(d->top);
  }
  if (kept && running) gst_element_post_message(d->decodebin, gst_message_ref(d->message));
}

void judge_later(GstElement* child, GstMessage* message) {
  GstObject* decodebin = gst_object_get_parent(GST_OBJECT_CAST(child));
  if (!decodebin) return;  // refused and removed already
  GstObject* top = GST_OBJECT_CAST(gst_object_ref(decodebin));
  while (GstObject* up = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = up;
  }
  gst_element_call_async(child, &judge_dropped_error,
                         new DroppedError{GST_ELEMENT_CAST(decodebin), top, gst_message_ref(message)},
                         &free_dropped_error);
}

GstBusSyncReply relay_message(GstBus*, GstMessage* message, gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  if (!relay->child) {
    if (message == t_handed_error) t_passed_up = true;
    gst_bus_post(relay->target, gst_message_ref(message));
    return GST_BUS_DROP;
  }
  const bool watched = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR &&
                       GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(relay->child);
  if (!watched) {
    gst_bus_post(relay->target, gst_message_ref(message));
    return GST_BUS_DROP;
  }
  GstMessage* const outer = std::exchange(t_handed_error, message);
  const bool outer_passed = std::exchange(t_passed_up, false);
  gst_bus_post(relay->target, gst_message_ref(message));
  const bool passed = std::exchange(t_passed_up, outer_passed);
  t_handed_error = outer;
  if (!passed && !relay->judged.exchange(true)) judge_later(relay->child, message);
  return GST_BUS_DROP;
}

void free_relay(gpointer data) { delete static_cast<Relay*>(data); }

// A bus that passes every message on to `target` (whose reference it takes).
GstBus* new_relay(GstBus* target, GstElement* child) {
  GstBus* bus = GST_BUS_CAST(g_object_new(GST_TYPE_BUS, "enable-async", FALSE, nullptr));
  gst_object_ref_sink(bus);
  gst_bus_set_sync_handler(bus, &relay_message, new Relay(target, child), &free_relay);
  return bus;
}

std::mutex& relay_mutex() {
  static std::mutex m;
  return m;
}
GQuark guarded_quark() { return g_quark_from_static_string("vexo-gst-guarded-decodebin"); }
GQuark relay_quark() { return g_quark_from_static_string("vexo-gst-decodebin-relay"); }

// decodebin's own relay, put in front of the bus its parent gave it; done
// when the first candidate child arrives, since by then it has one.
void relay_decodebin_bus(GstElement* decodebin) {
  std::lock_guard lock(relay_mutex());
  GstBus* current = gst_element_get_bus(decodebin);
  if (!current) return;
  if (g_object_get_qdata(G_OBJECT(decodebin), relay_quark()) == current) {
    gst_object_unref(current);
    return;
  }
  GstBus* relay = new_relay(current, nullptr);
  gst_element_set_bus(decodebin, relay);
  g_object_set_qdata(G_OBJECT(decodebin), relay_quark(), relay);  // compared only
  gst_object_unref(relay);
}

void on_decodebin_child(GstBin* decodebin, GstElement* child, gpointer) {
  relay_decodebin_bus(GST_ELEMENT_CAST(decodebin));
  GST_OBJECT_LOCK(decodebin);
  GstBus* target = decodebin->child_bus ? GST_BUS_CAST(gst_object_ref(decodebin->child_bus)) : nullptr;
  GST_OBJECT_UNLOCK(decodebin);
  if (!target) return;
  GstBus* relay = new_relay(target, child);
  gst_element_set_bus(child, relay);
  gst_object_unref(relay);
}

void on_bin_child(GstBin*, GstElement* child, gpointer) {
  if (factory_name_of(GST_OBJECT_CAST(child)) == "decodebin") guard_decodebin_errors(child);
}

}  // namespace

void guard_decodebin_errors(GstElement* decodebin) {
  if (!decodebin || !GST_IS_BIN(decodebin)) return;
  {
    std::lock_guard lock(relay_mutex());
    if (g_object_get_qdata(G_OBJECT(decodebin), guarded_quark())) return;
    g_object_set_qdata(G_OBJECT(decodebin), guarded_quark(), GINT_TO_POINTER(1));
  }
  g_signal_connect(decodebin, "element-added", G_CALLBACK(&on_decodebin_child), nullptr);
}

void guard_decodebin_errors_within(GstElement* bin) {
  if (!bin || !GST_IS_BIN(bin)) return;
  g_signal_connect(bin, "element-added", G_CALLBACK(&on_bin_child), nullptr);
}

bool is_initialized() { return gst_is_initialized(); }

bool ensure_initialized(std::string* error) {
  if (gst_is_initialized()) return true;
  GError* raw = nullptr;
  const bool ok = gst_init_check(nullptr, nullptr, &raw);
  Error err = Error::adopt(raw);
  if (!ok && error) *error = err ? err->message : "gst_init_check failed";
  return ok;
}

Element make(std::string_view factory, std::string_view name) {
  const std::string f(factory);
  const std::string n(name);
  Element element = Element::adopt_sink(gst_element_factory_make(f.c_str(), n.empty() ? nullptr : n.c_str()));
  if (element && f == "decodebin") guard_decodebin_errors(element.get());
  return element;
}

Element pipeline(std::string_view name) {
  const std::string n(name);
  return Element::adopt_sink(gst_pipeline_new(n.c_str()));
}

bool has_element_factory(std::string_view name) {
  const std::string n(name);
  GstPluginFeature* feature =
      gst_registry_find_feature(gst_registry_get(), n.c_str(), GST_TYPE_ELEMENT_FACTORY);
  if (!feature) return false;
  gst_object_unref(feature);
  return true;
}

std::optional<std::string> factory_name_of(GstObject* object) {
  if (!object || !GST_IS_ELEMENT(object)) return std::nullopt;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));  // transfer none
  if (!factory) return std::nullopt;
  const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  if (!name) return std::nullopt;
  return std::string(name);
}

std::string name_of(gpointer object) {
  if (!object || !GST_IS_OBJECT(object)) return {};
  Text name = Text::adopt(gst_object_get_name(GST_OBJECT(object)));
  return name ? std::string(name.get()) : std::string();
}

std::string parent_name_of(GstPad* pad) {
  if (!pad) return "unknown";
  Element parent = Element::adopt(gst_pad_get_parent_element(pad));
  if (!parent) return "unknown";
  return name_of(parent.get());
}

bool add(GstElement* bin, GstElement* element) {
  if (!bin || !element || !GST_IS_BIN(bin)) return false;
  return gst_bin_add(GST_BIN(bin), element);
}

bool link(GstElement* upstream, GstElement* downstream) {
  if (!upstream || !downstream) return false;
  return gst_element_link(upstream, downstream);
}

Pad static_pad(GstElement* element, const char* name) {
  if (!element) return nullptr;
  return Pad::adopt(gst_element_get_static_pad(element, name));
}

std::vector<Pad> src_pads(GstElement* element) {
  std::vector<Pad> out;
  if (!element) return out;
  GST_OBJECT_LOCK(element);
  for (GList* l = element->srcpads; l; l = l->next) out.push_back(Pad::retain(GST_PAD(l->data)));
  GST_OBJECT_UNLOCK(element);
  return out;
}

Caps current_caps(GstPad* pad) {
  if (!pad) return nullptr;
  return Caps::adopt(gst_pad_get_current_caps(pad));
}

Caps possible_caps(GstPad* pad) {
  if (!pad) return nullptr;
  return Caps::adopt(gst_pad_query_caps(pad, nullptr));
}

namespace {

// The running end of the audio that left a pad, in its own samples.
struct SampleClock {
  GstClockTime next = GST_CLOCK_TIME_NONE;
  gint rate = 0;
  gint bytes_per_frame = 0;

  void read_caps(GstCaps* caps) {
    GstAudioInfo info;
    if (caps && gst_audio_info_from_caps(&info, caps)) {
      rate = GST_AUDIO_INFO_RATE(&info);
      bytes_per_frame = GST_AUDIO_INFO_BPF(&info);
    }
  }
};

GstPadProbeReturn restamp_from_samples(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& clock = *static_cast<SampleClock*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event) return GST_PAD_PROBE_OK;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);  // transfer none
      clock.read_caps(caps);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
      clock.next = GST_CLOCK_TIME_NONE;
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  if (clock.rate <= 0) {
    Caps caps = current_caps(pad);
    clock.read_caps(caps.get());
  }
  GstClockTime length = GST_BUFFER_DURATION(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(length) && clock.rate > 0 && clock.bytes_per_frame > 0) {
    const guint64 frames = gst_buffer_get_size(buffer) / static_cast<guint64>(clock.bytes_per_frame);
    length = gst_util_uint64_scale_int(frames, GST_SECOND, clock.rate);
  }
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  // Half a millisecond of slack: decoders round their times to nanoseconds.
  // Only times that overlap their own past are mended: a stream whose times
  // run at another pace than its declared rate keeps them.
  const bool behind = GST_CLOCK_TIME_IS_VALID(clock.next) &&
                      (!GST_CLOCK_TIME_IS_VALID(pts) || pts + GST_MSECOND / 2 < clock.next);
  if (behind) {
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    pts = clock.next;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  }
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(length)) clock.next = pts + length;
  return GST_PAD_PROBE_OK;
}

}  // namespace

void follow_audio_samples(GstPad* pad) {
  if (!pad) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    &restamp_from_samples, new SampleClock(), [](gpointer data) { delete static_cast<SampleClock*>(data); });
}

Caps caps_from_string(std::string_view text) {
  const std::string t(text);
  return Caps::adopt(gst_caps_from_string(t.c_str()));
}

std::string to_string(const GstCaps* caps) {
  if (!caps) return {};
  Text text = Text::adopt(gst_caps_to_string(caps));
  return text ? std::string(text.get()) : std::string();
}

std::string first_structure_name(const GstCaps* caps) {
  if (!caps || gst_caps_get_size(caps) == 0) return {};
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const gchar* name = s ? gst_structure_get_name(s) : nullptr;
  return name ? std::string(name) : std::string();
}

std::string link_result_name(GstPadLinkReturn result) {
  const gchar* name = gst_pad_link_get_name(result);
  return name ? std::string(name) : std::to_string(static_cast<int>(result));
}

void set(GstElement* element, const char* property, const std::string& value) {
  set(element, property, value.c_str());
}
void set(GstElement* element, const char* property, const char* value) {
  if (element) g_object_set(element, property, value, nullptr);
}
void set(GstElement* element, const char* property, bool value) {
  if (element) g_object_set(element, property, static_cast<gboolean>(value), nullptr);
}
void set(GstElement* element, const char* property, int value) {
  if (element) g_object_set(element, property, static_cast<gint>(value), nullptr);
}
void set(GstElement* element, const char* property, GstCaps* value) {
  if (element) g_object_set(element, property, value, nullptr);
}
void set_from_string(GstElement* element, const char* property, const std::string& value) {
  if (element) gst_util_set_object_arg(G_OBJECT(element), property, value.c_str());
}

Message timed_pop(GstElement* pipeline, GstClockTime timeout, GstMessageType types) {
  if (!pipeline) return nullptr;
  Bus bus = Bus::adopt(gst_element_get_bus(pipeline));
  if (!bus) return nullptr;
  return Message::adopt(gst_bus_timed_pop_filtered(bus.get(), timeout, types));
}

Message pop_pending(GstElement* pipeline, GstMessageType types) {
  return timed_pop(pipeline, 0, types);
}

bool post_application(GstElement* pipeline, const char* name) {
  if (!pipeline) return false;
  GstStructure* s = gst_structure_new_empty(name);
  GstMessage* m = gst_message_new_application(GST_OBJECT(pipeline), s);  // takes s
  return gst_element_post_message(pipeline, m);                         // takes m
}

bool post_error(GstElement* element, GQuark domain, gint code, const char* text) {
  if (!element) return false;
  GError* error = g_error_new_literal(domain, code, text);
  GstMessage* m = gst_message_new_error(GST_OBJECT(element), error, text);  // copies both
  g_error_free(error);
  return gst_element_post_message(element, m);  // takes m
}

bool post_stream_error(GstElement* element, GstStreamError code, const char* text) {
  return post_error(element, GST_STREAM_ERROR, code, text);
}

ParsedError parse_error(GstMessage* message) {
  ParsedError out;
  if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return out;
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &err, &debug);
  out.error = Error::adopt(err);
  Text d = Text::adopt(debug);
  if (d) out.debug = std::string(d.get());
  return out;
}

void default_error_sink(const std::string& signal, std::exception_ptr error) {
  std::string what = "unknown error";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "vexo::gst: handler of signal '%s' failed: %s\n", signal.c_str(),
               what.c_str());
}

}  // namespace vexo::gst
