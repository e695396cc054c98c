#include "vexo_multimodal/media_toolkit/processor/backends/decoder_threads.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/gst/gst.h"

namespace vexo_multimodal::media_toolkit {

namespace gst = vexo::gst;

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // A mask wider than cpu_set_t (over 1024 CPUs) or no answer.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

DecoderThreads decoder_thread_policy(DecoderFamily family, int cores) {
  cores = std::max(cores, 1);
  // libvpx: VP9 was fastest at two threads on 2, 4 and 8 cores, VP8 (one
  // token partition) does not thread at all.
  if (family == DecoderFamily::kVpx) return {.frame_threads = true, .count = std::min(cores, 2)};
  // libav, frame threads: one core one thread, two or three cores two
  // threads, from four cores three. On a quiet machine three frame threads
  // beat the default (the machine's processor count plus one) at 720p and
  // 1080p on 4 and 8 cores, decode-only and in the encode and still-frame
  // chains; two lost to it at 1080p there; four won nothing over three but
  // frame memory. Slice threads never beat frame threads, even on streams of
  // four slices. More threads cannot pay while the GStreamer libav decoder
  // makes each frame thread wait for its stream lock in get_buffer2
  // (bench/run_decoder_lock_model.sh).
  return {.frame_threads = true, .count = cores >= 4 ? 3 : std::min(cores, 2)};
}

namespace {

const std::shared_ptr<vexo_core::Logger>& decoder_logger() {
  static const std::shared_ptr<vexo_core::Logger> logger = vexo_core::LoggerManager().get_logger(
      "vexo_multimodal.media_toolkit.processor.backends.decoder_threads");
  return logger;
}

bool has_property(GstElement* element, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

bool is_video_decoder(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);  // transfer none
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass != nullptr && std::strstr(klass, "Decoder") != nullptr && std::strstr(klass, "Video") != nullptr;
}

std::optional<DecoderFamily> family_of(GstElement* element) {
  if (!is_video_decoder(element)) return std::nullopt;
  if (has_property(element, "max-threads") && has_property(element, "thread-type")) return DecoderFamily::kLibav;
  if (has_property(element, "threads")) return DecoderFamily::kVpx;
  return std::nullopt;
}

// Sets an integer property to `value`, within the range the element allows.
void set_count(GstElement* element, const char* name, int value) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  if (G_IS_PARAM_SPEC_UINT(spec)) {
    const guint top = G_PARAM_SPEC_UINT(spec)->maximum;
    g_object_set(element, name, std::min(static_cast<guint>(value), top), nullptr);
  } else if (G_IS_PARAM_SPEC_INT(spec)) {
    g_object_set(element, name, std::min(value, G_PARAM_SPEC_INT(spec)->maximum), nullptr);
  }
}

void apply(GstElement* element, DecoderFamily family, const DecoderThreads& threads) {
  if (family == DecoderFamily::kLibav) {
    gst::set_from_string(element, "thread-type", threads.frame_threads ? "frame" : "slice");
    set_count(element, "max-threads", threads.count);
  } else {
    set_count(element, "threads", threads.count);
  }
}

}  // namespace

void configure_video_decoders(GstElement* decodebin, std::optional<std::int64_t> threads) {
  const int cores = usable_cores();
  auto on_element = [threads, cores](GstBin*, GstBin*, GstElement* element) {
    const std::optional<DecoderFamily> family = family_of(element);
    if (!family) return;
    const std::string name = gst::factory_name_of(GST_OBJECT(element)).value_or("decoder");
    if (threads && *threads == 0) {
      decoder_logger()->debug("Video decoder '" + name + "' keeps its own threading.");
      return;
    }
    const DecoderThreads chosen =
        threads ? DecoderThreads{.frame_threads = true, .count = static_cast<int>(std::min<std::int64_t>(*threads, 1024))}
                : decoder_thread_policy(*family, cores);
    apply(element, *family, chosen);
    decoder_logger()->debug("Video decoder '" + name + "' on " + std::to_string(cores) + " cores: " +
                            std::to_string(chosen.count) +
                            (*family == DecoderFamily::kLibav ? (chosen.frame_threads ? " frame" : " slice") : "") +
                            (chosen.count == 1 ? " thread." : " threads."));
  };
  gst::connect(decodebin, "deep-element-added", std::function<void(GstBin*, GstBin*, GstElement*)>(on_element));
}

}  // namespace vexo_multimodal::media_toolkit
