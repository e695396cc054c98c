// The shared vocabulary of the hybrid video captioner: pipeline modes and
// presets, the keys that name its optional components and its lazily built
// utility processors, the file names of the JSON context attachments, the
// context every flow handler receives, and the handler type.
//
//   FlowContext ctx{.processors = cache,
//                   .processor_factories = {{UTILITY_VIDEO_CLIPPER, make_clipper}},
//                   .logger = logger};
//   auto clipper = ctx.get_processor(UTILITY_VIDEO_CLIPPER);  // built once
//
// A context owns nothing of its own: components are shared with the captioner
// that owns them, and `processors` is the captioner's cache itself, so what a
// context builds stays in that cache after the context is gone. No locking: a
// context serves one conversion at a time.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/strenum/strenum.h"
#include "support/value/value.h"

namespace vexo_core {
class Logger;
}
namespace vexo_multimodal::media_toolkit {
class MediaToolkit;
class BaseSegmenter;
class BaseKeyframeExtractor;
}  // namespace vexo_multimodal::media_toolkit
namespace vexo_multimodal::schema {
struct Caption;
}
namespace vexo_multimodal::modality_converter {
class BaseVideoToCaption;
class BaseImageToCaption;
class BaseAudioToText;
}  // namespace vexo_multimodal::modality_converter

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {

// File names of the context attachments.
inline constexpr std::string_view TRANSCRIPT_FILENAME = "transcripts.json";
inline constexpr std::string_view PREVIOUS_CAPTIONS_FILENAME = "previous_captions.json";
inline constexpr std::string_view PREVIOUS_KEYFRAME_CAPTIONS_FILENAME =
    "previous_keyframe_captions.json";
inline constexpr std::string_view PREVIOUS_SEGMENT_CAPTIONS_FILENAME =
    "previous_segment_captions.json";

// Component keys: spelled like the FlowContext fields and the captioner's
// constructor parameters.
inline constexpr std::string_view COMPONENT_VIDEO_CAPTIONER = "video_captioner";
inline constexpr std::string_view COMPONENT_IMAGE_CAPTIONER = "image_captioner";
inline constexpr std::string_view COMPONENT_SEGMENTER = "segmenter";
inline constexpr std::string_view COMPONENT_TRANSCRIBER = "transcriber";
inline constexpr std::string_view COMPONENT_KEYFRAME_EXTRACTOR = "keyframe_extractor";

// Utility keys: the processors a flow asks for through get_processor.
inline constexpr std::string_view UTILITY_AUDIO_EXTRACTOR = "audio_extractor";
inline constexpr std::string_view UTILITY_VIDEO_CLIPPER = "video_clipper";
inline constexpr std::string_view UTILITY_FRAME_SAMPLER = "frame_sampler";

// The five component keys, sorted (a set: membership is what counts).
inline constexpr std::array<std::string_view, 5> ALL_COMPONENTS{
    COMPONENT_IMAGE_CAPTIONER, COMPONENT_KEYFRAME_EXTRACTOR, COMPONENT_SEGMENTER,
    COMPONENT_TRANSCRIBER, COMPONENT_VIDEO_CAPTIONER};
// Whether `name` is one of ALL_COMPONENTS.
bool is_component_name(std::string_view name);

// The built-in pipeline modes. Modes registered later are plain texts.
class PipelineMode final : public vexo::StrEnum<PipelineMode> {
 public:
  static const PipelineMode DIRECT_LM_CAPTION, E2E_COMPREHENSIVE;
  static std::span<const PipelineMode> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr PipelineMode PipelineMode::DIRECT_LM_CAPTION{"DIRECT_LM_CAPTION",
                                                              "direct_lm_caption"};
inline constexpr PipelineMode PipelineMode::E2E_COMPREHENSIVE{"E2E_COMPREHENSIVE",
                                                              "e2e_comprehensive"};
inline std::span<const PipelineMode> PipelineMode::members() {
  static constexpr std::array all{DIRECT_LM_CAPTION, E2E_COMPREHENSIVE};
  return all;
}

// The preset names of HybridVideoToCaption::from_preset.
class HybridPreset final : public vexo::StrEnum<HybridPreset> {
 public:
  static const HybridPreset E2E_LM_ONLY, E2E_AUDIO_DRIVEN, ORVANE_E2E_AUDIO_DRIVEN;
  static std::span<const HybridPreset> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr HybridPreset HybridPreset::E2E_LM_ONLY{"E2E_LM_ONLY", "e2e_lm_only"};
inline constexpr HybridPreset HybridPreset::E2E_AUDIO_DRIVEN{"E2E_AUDIO_DRIVEN",
                                                             "e2e_audio_driven"};
inline constexpr HybridPreset HybridPreset::ORVANE_E2E_AUDIO_DRIVEN{"ORVANE_E2E_AUDIO_DRIVEN",
                                                                    "orvane_e2e_audio_driven"};
inline std::span<const HybridPreset> HybridPreset::members() {
  static constexpr std::array all{E2E_LM_ONLY, E2E_AUDIO_DRIVEN, ORVANE_E2E_AUDIO_DRIVEN};
  return all;
}

using MediaToolkitPtr = std::shared_ptr<media_toolkit::MediaToolkit>;
// Utility key -> the processor built so far. A null entry is a stored "none":
// presence is find(), never the value.
using ProcessorCache = std::map<std::string, MediaToolkitPtr, std::less<>>;
// Builds one utility processor; may return null.
using ProcessorFactory = std::function<MediaToolkitPtr()>;

// What a flow handler receives: the captioner's components, its processor
// cache and factories, and its logger.
struct FlowContext {
  std::shared_ptr<BaseVideoToCaption> video_captioner{};
  std::shared_ptr<BaseImageToCaption> image_captioner{};
  std::shared_ptr<media_toolkit::BaseSegmenter> segmenter{};
  std::shared_ptr<BaseAudioToText> transcriber{};
  std::shared_ptr<media_toolkit::BaseKeyframeExtractor> keyframe_extractor{};
  // Shared with the owner: a new empty cache unless one is given.
  std::shared_ptr<ProcessorCache> processors = std::make_shared<ProcessorCache>();
  std::map<std::string, ProcessorFactory, std::less<>> processor_factories{};
  // Required: the owning captioner's logger.
  std::shared_ptr<vexo_core::Logger> logger{};

  // The processor stored under `name`, built by its factory when `name` has
  // no entry yet (whatever the factory returns, null included, is stored). A
  // factory's error propagates and nothing is stored; an empty factory raises
  // vexo_core::TypeError and stores nothing. Null when `name` has neither an
  // entry nor a factory.
  MediaToolkitPtr get_processor(std::string_view name);
};

// A flow: (context, video, caption options, keywords) -> caption metadata or
// none. The keywords hold "video_duration" first (null or seconds), then the
// caller's keywords in the order given.
using FlowHandler = std::function<asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>>(
    FlowContext&, vexo_inference::AttachmentPtr, const schema::Caption&, vexo::Kwargs)>;

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
