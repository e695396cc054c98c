#include "support/gst/gst.h"

#include <cstdio>
#include <string>

namespace vexo::gst {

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
  return Element::adopt_sink(gst_element_factory_make(f.c_str(), n.empty() ? nullptr : n.c_str()));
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

Caps current_caps(GstPad* pad) {
  if (!pad) return nullptr;
  return Caps::adopt(gst_pad_get_current_caps(pad));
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
