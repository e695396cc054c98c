/*
 * Defines four GstElement subclasses from one table, each class marked by a TryOutcome stored in
 * its class structure, plus a type finder that maps an input's leading magic to the sink caps of
 * one group of elements. register_gst_test_elements registers the types, factories and finder
 * once, and decodebin then picks elements by caps and rank. The READY to PAUSED change is where
 * the kept and refused elements post their error. On the sink pad, only the passing element owns a
 * src pad and forwards buffers and a replaced caps event; the others drop everything they receive.
 */
#include "testing/gst_test_elements.h"

#include <mutex>
#include <string>
#include <string_view>

#include "support/gst/gst.h"

namespace vexo_testing {
namespace {

using vexo::gst::Caps;
using vexo::gst::caps_from_string;

// The outcome is chosen per class, not per instance.
enum class TryOutcome { kKeptWithError, kRefused, kPasses, kStalls };

// The GstElement parent comes first so that casting the instance pointer to TestElement is valid.
struct TestElement {
  GstElement parent;
  GstPad* src;  // null unless it passes data on
};
// The GstElementClass parent comes first so that casting the class pointer to TestElementClass is
// valid.
struct TestElementClass {
  GstElementClass parent;
  TryOutcome outcome;
};
struct TestElementType {
  const char* type_name;
  const char* factory;
  const char* sink_caps;
  TryOutcome outcome;
  guint rank;
};
// The refused and passing elements share the fallback sink caps; PRIMARY outranks SECONDARY, so
// decodebin tries vexotestrefused first and falls back to vexotestpass.
constexpr TestElementType kTestElements[] = {
    {"VexoTestKept", "vexotestkept", "application/x-vexo-kept", TryOutcome::kKeptWithError, GST_RANK_PRIMARY},
    {"VexoTestRefused", "vexotestrefused", "application/x-vexo-fallback", TryOutcome::kRefused, GST_RANK_PRIMARY},
    {"VexoTestPass", "vexotestpass", "application/x-vexo-fallback", TryOutcome::kPasses, GST_RANK_SECONDARY},
    {"VexoTestStall", "vexoteststall", "application/x-vexo-stall", TryOutcome::kStalls, GST_RANK_PRIMARY},
};
constexpr const char* kFinalCaps = kGstTestFinalCaps;

// Reads the outcome that test_class_init stored in the instance's class.
TryOutcome outcome_of(gpointer element) {
  return reinterpret_cast<TestElementClass*>(G_OBJECT_GET_CLASS(element))->outcome;
}

GstStateChangeReturn test_change_state(GstElement* element, GstStateChange transition) {
  const TryOutcome outcome = outcome_of(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED &&
      (outcome == TryOutcome::kKeptWithError || outcome == TryOutcome::kRefused)) {
    GST_ELEMENT_ERROR(element, STREAM, DEMUX, ("test element failed"), (nullptr));
    if (outcome == TryOutcome::kRefused) return GST_STATE_CHANGE_FAILURE;
  }
  // Every other case chains up to GstElement's own change_state.
  auto* base = static_cast<GstElementClass*>(g_type_class_peek(GST_TYPE_ELEMENT));
  return base->change_state(element, transition);
}

GstFlowReturn test_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  auto* self = reinterpret_cast<TestElement*>(parent);
  // gst_pad_push takes the buffer; without a src pad it is unreffed here.
  if (self->src) return gst_pad_push(self->src, buffer);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

gboolean test_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = reinterpret_cast<TestElement*>(parent);
  if (!self->src) {  // swallows everything, end of stream included
    gst_event_unref(event);
    return TRUE;
  }
  // The incoming caps event is replaced by one with kGstTestFinalCaps, matching the src template,
  // so downstream sees the final caps instead of the fallback caps.
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    gst_event_unref(event);
    Caps caps = caps_from_string(kFinalCaps);
    return gst_pad_push_event(self->src, gst_event_new_caps(caps.get()));
  }
  // Other events, end of stream included, get the default handling, which forwards them to the src
  // pad.
  return gst_pad_event_default(pad, parent, event);
}

// data is this type's kTestElements entry, passed as GTypeInfo's class_data, so each registered
// type gets its own outcome, sink caps and metadata.
void test_class_init(gpointer klass, gpointer data) {
  const auto* type = static_cast<const TestElementType*>(data);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  reinterpret_cast<TestElementClass*>(klass)->outcome = type->outcome;
  element_class->change_state = &test_change_state;
  Caps sink = caps_from_string(type->sink_caps);
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.get()));
  if (type->outcome == TryOutcome::kPasses) {
    Caps src = caps_from_string(kFinalCaps);
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src.get()));
  } else {
    // Non-passing elements advertise a sometimes src pad with any caps, but no code here ever
    // creates one.
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_CAPS_ANY));
  }
  gst_element_class_set_static_metadata(element_class, type->factory, "Codec/Demuxer", "test element", "vexo");
}

void test_instance_init(GTypeInstance* instance, gpointer klass) {
  auto* self = reinterpret_cast<TestElement*>(instance);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  // Each element gets an always sink pad from the class template; self->src is set only for
  // kPasses.
  GstPad* sink = gst_pad_new_from_template(gst_element_class_get_pad_template(element_class, "sink"), "sink");
  gst_pad_set_chain_function(sink, &test_chain);
  gst_pad_set_event_function(sink, &test_event);
  gst_element_add_pad(GST_ELEMENT(self), sink);
  self->src = nullptr;
  if (reinterpret_cast<TestElementClass*>(klass)->outcome == TryOutcome::kPasses) {
    self->src = gst_pad_new_from_template(gst_element_class_get_pad_template(element_class, "src"), "src");
    gst_element_add_pad(GST_ELEMENT(self), self->src);
  }
}

void find_test_type(GstTypeFind* find, gpointer) {
  // Asks for exactly 16 bytes; a shorter input gets a null peek and no suggestion.
  const guint8* data = gst_type_find_peek(find, 0, 16);
  if (!data) return;
  const std::string_view head(reinterpret_cast<const char*>(data), 16);
  // Each magic is shorter than 16 bytes, so a prefix test on the peeked head decides; any other
  // input gets no suggestion from this finder.
  if (head.starts_with(kKeptWithErrorInput)) {
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, "application/x-vexo-kept");
  } else if (head.starts_with(kRefusedThenPassedInput)) {
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, "application/x-vexo-fallback");
  } else if (head.starts_with(kStallingInput)) {
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, "application/x-vexo-stall");
  }
}

}  // namespace

void register_gst_test_elements() {
  static std::once_flag once;
  // call_once limits registration to one time, even when called repeatedly or from several
  // threads.
  std::call_once(once, [] {
    for (const TestElementType& t : kTestElements) {
      // &t points into the static constexpr table, so the class_data pointer stays valid after the
      // loop.
      const GTypeInfo info{sizeof(TestElementClass), nullptr, nullptr, &test_class_init, nullptr, &t,
                           sizeof(TestElement), 0, &test_instance_init, nullptr};
      const GType type = g_type_register_static(GST_TYPE_ELEMENT, t.type_name, &info, GTypeFlags{});
      // A null plugin registers the factory as a static element for this process.
      gst_element_register(nullptr, t.factory, t.rank, type);
    }
    gst_type_find_register(nullptr, "vexo-test", GST_RANK_PRIMARY, &find_test_type, nullptr, nullptr, nullptr,
                           nullptr);
  });
}

// Magic "VEXO-STALL" gives its 10 bytes then 4096 'x', 4106 bytes in all, enough for the 16-byte
// peek.
std::string gst_test_input(std::string_view magic) { return std::string(magic) + std::string(4096, 'x'); }

}  // namespace vexo_testing
