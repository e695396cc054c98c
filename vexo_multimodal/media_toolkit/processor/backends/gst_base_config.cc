// The GStreamer-free half of the GStreamer processing base: the availability
// flag, the shared settings record and the encoder tables. It is compiled into
// the media toolkit library, so option checks and class registration work in
// builds without GStreamer too.
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"

#include <atomic>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

#ifndef VEXO_MM_BUILT_WITH_GSTREAMER
// A build that defines no flag counts as one without GStreamer, so GST_AVAILABLE reads false.
#define VEXO_MM_BUILT_WITH_GSTREAMER 0
#endif

namespace vexo_multimodal::media_toolkit {
namespace {

// Written only by ScopedGstUnavailableForTesting; it guards nothing else, so relaxed loads and
// stores suffice.
std::atomic<bool> g_hidden_for_testing{false};

}  // namespace

// ---------------------------------------------------------------- flags --

GstAvailability::operator bool() const {
  // Both must hold: a build without GStreamer stays unavailable whatever the test flag says.
  return VEXO_MM_BUILT_WITH_GSTREAMER && !g_hidden_for_testing.load(std::memory_order_relaxed);
}

// exchange keeps the previous value, so nested scopes restore in reverse order: the inner one
// leaves the outer one's `true` in place.
ScopedGstUnavailableForTesting::ScopedGstUnavailableForTesting()
    : saved_(g_hidden_for_testing.exchange(true)) {}
ScopedGstUnavailableForTesting::~ScopedGstUnavailableForTesting() {
  g_hidden_for_testing.store(saved_);
}

// -------------------------------------------------------------- records --

std::string EncoderFormatInfo::repr() const {
  // repr_str quotes each field, giving the form shown in the header:
  // "EncoderFormatInfo(encoder='x264enc', ...)".
  return "EncoderFormatInfo(encoder=" + vexo::pytext::repr_str(encoder) +
         ", muxer=" + vexo::pytext::repr_str(muxer) +
         ", extension=" + vexo::pytext::repr_str(extension) +
         ", mime=" + vexo::pytext::repr_str(mime) + ")";
}

const vexo::records::Schema<GstBaseConfig>& GstBaseConfig::schema() {
  // Built once on first use and shared by every validation; the ge bound on decoder_threads
  // rejects negative values while leaving none and 0 to mean the policy and the decoders'
  // defaults.
  static const auto s = vexo::records::Schema<GstBaseConfig>("GstBaseConfig")
                            .field("timeout", &GstBaseConfig::timeout)
                            .field("audio_passthrough", &GstBaseConfig::audio_passthrough)
                            .field("video_encoder", &GstBaseConfig::video_encoder)
                            .field("audio_encoder", &GstBaseConfig::audio_encoder)
                            .field("decoder_threads", &GstBaseConfig::decoder_threads, {.ge = 0});
  return s;
}

exceptions::MediaBackendUnavailableError gst_unavailable_error(std::string_view modality) {
  // The build option and package list come from the same constants as the next-step text, so both
  // name the same requirements.
  vexo_core::RuntimeError described("This build has no GStreamer: it was made without " +
                                    std::string(GST_BUILD_OPTION) + " or without the packages " +
                                    std::string(GST_DEBIAN_PACKAGES) + ".");
  const vexo::Kwargs context{{"operation", "media_toolkit.build"},
                             {"stage", "configure"},
                             {"modality", std::string(modality)},
                             {"source_kind", "attachment"},
                             {"backend", std::string(_GST_BACKEND)}};
  return exceptions::MediaBackendUnavailableError(
      {.backend = std::string(_GST_BACKEND),
       .next_step = "Build with " + std::string(GST_BUILD_OPTION) +
                    " and install the GStreamer packages of scripts/debian-packages.txt, then "
                    "retry or select another backend.",
       .debug_info = exceptions::exception_debug_info(described, context)});
}

// The class entry keeps a pointer to `spec` and the constructor captures it by reference, so
// `spec` must outlive the registry entry.
MediaToolkitClass unavailable_gst_backend(std::type_index tag, std::string name, std::string module,
                                          std::type_index family, const vexo::KwargsSpec& spec,
                                          std::string modality) {
  MediaToolkitClass cls;
  cls.type = tag;
  cls.name = std::move(name);
  cls.module = std::move(module);
  cls.bases = {family};
  cls.BACKEND = std::string(_GST_BACKEND);
  cls.IS_DEFAULT = true;
  cls.init_spec = &spec;
  cls.from_kwargs = [&spec, modality = std::move(modality)](const vexo::Kwargs& kwargs) -> MediaToolkitPtr {
    // Keywords are checked first: a wrong keyword raises its own error before the missing backend
    // is reported.
    spec.check(kwargs);
    throw gst_unavailable_error(modality);
  };
  return cls;
}

std::string source_file_stem(std::string_view filename) {
  if (filename.empty()) return "video";
  const std::size_t slash = filename.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  // Leading dots of the last component are skipped, so in ".hidden" the only dot lies before
  // `first` and ends no extension.
  std::size_t first = base;
  while (first < filename.size() && filename[first] == '.') ++first;
  const std::size_t dot = filename.rfind('.');
  // Also keeps the whole name when the last dot sits in a directory: in "dir.x/file", dot 3 is
  // below first 6.
  if (dot == std::string_view::npos || dot < first) return std::string(filename);
  // "clips/a.mp4": slash 5, first 6, dot 7, giving "clips/a".
  return std::string(filename.substr(0, dot));
}

// ---------------------------------------------------------------- tables --

const FormatMap BaseGstreamerProcessor::_VIDEO_FORMAT_MAP = {
    {"x264enc", "mp4mux", "mp4", "video/mp4"},
    {"nvh264enc", "mp4mux", "mp4", "video/mp4"},
    {"vaapih264enc", "mp4mux", "mp4", "video/mp4"},
    {"avenc_h264", "mp4mux", "mp4", "video/mp4"},
    {"avenc_mpeg4", "mp4mux", "mp4", "video/mp4"},
    {"avenc_mjpeg", "avimux", "avi", "video/avi"},
    {"avenc_prores", "qtmux", "mov", "video/quicktime"},
};

// opusenc + oggmux comes before avenc_opus: avenc_opus's output cannot link
// to oggmux with the plug-ins of this platform.
const FormatMap BaseGstreamerProcessor::_AUDIO_FORMAT_MAP = {
    {"lamemp3enc", "id3mux", "mp3", "audio/mpeg"},
    {"wavenc", "wavenc", "wav", "audio/x-wav"},
    {"voaacenc", "mp4mux", "m4a", "audio/mp4"},
    {"faac", "mp4mux", "m4a", "audio/mp4"},
    {"avenc_aac", "mp4mux", "m4a", "audio/mp4"},
    {"fdkaacenc", "mp4mux", "m4a", "audio/mp4"},
    {"opusenc", "oggmux", "ogg", "audio/ogg"},
    {"avenc_opus", "oggmux", "ogg", "audio/ogg"},
};

}  // namespace vexo_multimodal::media_toolkit
