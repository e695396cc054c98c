// The parts of the GStreamer audio extractor that build without GStreamer:
// its records, the output-format rule, the parameter table and (in builds
// without GStreamer) the registry entry that reports the backend unavailable.
#include <algorithm>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

#ifndef VEXO_MM_BUILT_WITH_GSTREAMER
// Without the flag from the build, GStreamer support counts as absent and the registry entry at
// the end of the file is compiled.
#define VEXO_MM_BUILT_WITH_GSTREAMER 0
#endif

namespace vexo_multimodal::media_toolkit {
namespace {

// 0 and null leave the source's value; negative and oversized numbers are
// refused. Anything but a number is left to the field's type validation.
std::function<vexo::Value(const vexo::Value&)> count_rule(std::string field, std::int64_t most) {
  // The lambda keeps its own copy of the name and limit; for count_rule("channels", MAX_CHANNELS)
  // a -1 or anything above the limit throws, while 0 passes through.
  return [field = std::move(field), most](const vexo::Value& in) {
    if (in.is_number()) {
      const double v = in.as_number();
      if (v < 0) throw vexo_core::ValueError(field + " must not be negative");
      // The comparison is done in double, so a fractional value just above the limit is refused as
      // well.
      if (v > static_cast<double>(most)) {
        throw vexo_core::ValueError(field + " must be at most " + std::to_string(most));
      }
    }
    // The rule only checks, returning its input untouched for the field's own type validation.
    return in;
  };
}

const vexo::OptionsTable<GstAudioExtractionProcessor::InitOptions>& init_table() {
  using O = GstAudioExtractionProcessor::InitOptions;
  // Built once on first use and shared by init_spec, from_kwargs and the unavailable registry
  // entry, so all three report the same parameters.
  static const auto t =
      vexo::OptionsTable<O>("GstAudioExtractionProcessor").optional("config", &O::config);
  return t;
}

}  // namespace

// Adds three fields to those inherited from GstBaseConfig; only sample_rate and channels get the
// range check before type validation.
const vexo::records::Schema<GstAudioExtractionConfig>& GstAudioExtractionConfig::schema() {
  static const auto s =
      vexo::records::Schema<GstAudioExtractionConfig>("GstAudioExtractionConfig")
          .inherit(GstBaseConfig::schema())
          .field("sample_rate", &GstAudioExtractionConfig::sample_rate,
                 {.before = count_rule("sample_rate", audio_extraction::MAX_SAMPLE_RATE)})
          .field("channels", &GstAudioExtractionConfig::channels,
                 {.before = count_rule("channels", audio_extraction::MAX_CHANNELS)})
          .field("output_format", &GstAudioExtractionConfig::output_format);
  return s;
}

// The per-call record repeats the same two range checks on top of ProcessorProcessConfig, with no
// output_format.
const vexo::records::Schema<GstAudioExtractionProcessConfig>& GstAudioExtractionProcessConfig::schema() {
  static const auto s =
      vexo::records::Schema<GstAudioExtractionProcessConfig>("GstAudioExtractionProcessConfig")
          .inherit(ProcessorProcessConfig::schema())
          .field("sample_rate", &GstAudioExtractionProcessConfig::sample_rate,
                 {.before = count_rule("sample_rate", audio_extraction::MAX_SAMPLE_RATE)})
          .field("channels", &GstAudioExtractionProcessConfig::channels,
                 {.before = count_rule("channels", audio_extraction::MAX_CHANNELS)});
  return s;
}

const std::set<std::string>& GstAudioExtractionProcessor::SUPPORTED_AUDIO_OUTPUT_FORMATS() {
  // Built once from the extension column of the format map; the set drops repeats and keeps the
  // names sorted.
  static const std::set<std::string> formats = [] {
    std::set<std::string> out;
    for (const FormatRow& row : BaseGstreamerProcessor::_AUDIO_FORMAT_MAP) out.insert(row.extension);
    return out;
  }();
  return formats;
}

std::string GstAudioExtractionProcessor::_normalize_output_format(std::string_view output_format) {
  std::string normalized = vexo::pytext::lower(vexo::pytext::strip(output_format));
  // Removes every leading dot after trimming and lowering, so " .MP3" becomes "mp3" and "..wav"
  // becomes "wav".
  normalized.erase(0, std::min(normalized.find_first_not_of('.'), normalized.size()));
  const std::set<std::string>& supported = SUPPORTED_AUDIO_OUTPUT_FORMATS();
  if (supported.count(normalized)) return normalized;
  std::string listed;
  for (const std::string& f : supported) listed += (listed.empty() ? "" : ", ") + f;  // a set: sorted
  // The message quotes the caller's text as given, not the normalized form.
  throw vexo_core::ValueError("Unsupported output_format=" + vexo::pytext::repr_str(std::string(output_format)) +
                              ". Supported values: " + listed + ".");
}

const vexo::KwargsSpec& GstAudioExtractionProcessor::init_spec() { return init_table().spec(); }

#if VEXO_MM_BUILT_WITH_GSTREAMER
std::shared_ptr<GstAudioExtractionProcessor> GstAudioExtractionProcessor::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // The kwargs are parsed through the shared table and only the resulting config reaches create.
  return create(init_table().from_kwargs(kwargs).config);
}
#else
namespace {
// An empty type whose typeid gives the unavailable entry its own identity.
struct UnavailableGstAudioExtractionProcessor {};
}  // namespace

namespace audio_extraction_processor {
void register_gst_backend(MediaToolkitRegistry& registry) {
  // The entry carries AudioExtractionProcessor and the real parameter spec, so listings and
  // parameter checks match a build with GStreamer.
  registry.define(unavailable_gst_backend(typeid(UnavailableGstAudioExtractionProcessor),
                                          "GstAudioExtractionProcessor", GST_AUDIO_EXTRACTION_PROCESSOR_MODULE,
                                          typeid(AudioExtractionProcessor), init_table().spec(), "audio"));
}
}  // namespace audio_extraction_processor
#endif

}  // namespace vexo_multimodal::media_toolkit
