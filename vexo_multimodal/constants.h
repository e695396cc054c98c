// Constants for multimodal operations in Gen AI applications.
//
// The shared vocabulary of the library: ten string enumerations, six constant
// holders and the default embedding model of the transformer router.
//
//   using namespace vexo_multimodal::constants;
//   if (tag == ConverterResultTag::CAPTION) ...;          // tag == "captions"
//   fmt::format("{}", ModelProvider::OPENAI_CHAT_COMPLETIONS);
//                                                 // "openai-chat-completions"
//   int n = CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS;  // 5
//
// Enumeration members compare and hash equal to their value text, also across
// enumerations (ModelProvider::PROSA == ModalityConverterApproach::PROSA), and
// print as their value. members() yields them in declaration order. Everything
// here is constant and may be read from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "support/strenum/strenum.h"

namespace vexo_multimodal::constants {

// Defines supported model providers for modality converters.
// The provider part of a model identifier (the text before its first "/").
class ModelProvider final : public vexo::StrEnum<ModelProvider> {
 public:
  static const ModelProvider GOOGLE, OPENAI, OPENAI_CHAT_COMPLETIONS, PROSA, GOOGLE_CLOUD, QWEN,
      YOUTUBE, SNOWFLAKE;
  static std::span<const ModelProvider> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModelProvider ModelProvider::GOOGLE{"GOOGLE", "google"};
inline constexpr ModelProvider ModelProvider::OPENAI{"OPENAI", "openai"};
// Written with hyphens, not underscores.
inline constexpr ModelProvider ModelProvider::OPENAI_CHAT_COMPLETIONS{"OPENAI_CHAT_COMPLETIONS",
                                                                      "openai-chat-completions"};
inline constexpr ModelProvider ModelProvider::PROSA{"PROSA", "prosa"};
inline constexpr ModelProvider ModelProvider::GOOGLE_CLOUD{"GOOGLE_CLOUD", "google_cloud"};
inline constexpr ModelProvider ModelProvider::QWEN{"QWEN", "qwen"};
inline constexpr ModelProvider ModelProvider::YOUTUBE{"YOUTUBE", "youtube"};
inline constexpr ModelProvider ModelProvider::SNOWFLAKE{"SNOWFLAKE", "snowflake"};
inline std::span<const ModelProvider> ModelProvider::members() {
  static constexpr std::array all{
      GOOGLE, OPENAI, OPENAI_CHAT_COMPLETIONS, PROSA, GOOGLE_CLOUD, QWEN, YOUTUBE, SNOWFLAKE};
  return all;
}

// Defines supported modalities.
class Modality final : public vexo::StrEnum<Modality> {
 public:
  static const Modality IMAGE, TEXT, AUDIO, VIDEO;
  static std::span<const Modality> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr Modality Modality::IMAGE{"IMAGE", "image"};
inline constexpr Modality Modality::TEXT{"TEXT", "text"};
inline constexpr Modality Modality::AUDIO{"AUDIO", "audio"};
inline constexpr Modality Modality::VIDEO{"VIDEO", "video"};
inline std::span<const Modality> Modality::members() {
  static constexpr std::array all{IMAGE, TEXT, AUDIO, VIDEO};
  return all;
}

// Defines supported modality converter approach types.
// LM_BASED, ASR and TRANSCRIPT_FETCH are the canonical approaches (a language
// model, a speech-recognition service, an existing transcript that is
// fetched). The other seven are legacy provider-specific approaches that the
// builders remap to a canonical approach with an implied provider; five of
// them share their values with ModelProvider members.
class ModalityConverterApproach final : public vexo::StrEnum<ModalityConverterApproach> {
 public:
  static const ModalityConverterApproach LM_BASED, ASR, TRANSCRIPT_FETCH, WHISPER, GEMINI,
      GOOGLE_CLOUD, PROSA, YOUTUBE, QWEN, SNOWFLAKE;
  static std::span<const ModalityConverterApproach> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModalityConverterApproach ModalityConverterApproach::LM_BASED{"LM_BASED",
                                                                               "lm_based"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::ASR{"ASR", "asr"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::TRANSCRIPT_FETCH{
    "TRANSCRIPT_FETCH", "transcript_fetch"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::WHISPER{"WHISPER", "whisper"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::GEMINI{"GEMINI", "gemini"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::GOOGLE_CLOUD{"GOOGLE_CLOUD",
                                                                                   "google_cloud"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::PROSA{"PROSA", "prosa"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::YOUTUBE{"YOUTUBE", "youtube"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::QWEN{"QWEN", "qwen"};
inline constexpr ModalityConverterApproach ModalityConverterApproach::SNOWFLAKE{"SNOWFLAKE",
                                                                                "snowflake"};
inline std::span<const ModalityConverterApproach> ModalityConverterApproach::members() {
  static constexpr std::array all{LM_BASED,     ASR,   TRANSCRIPT_FETCH, WHISPER, GEMINI,
                                  GOOGLE_CLOUD, PROSA, YOUTUBE,          QWEN,    SNOWFLAKE};
  return all;
}

// Defines supported modality converter tasks.
// There is no OCR task. The builders resolve AUTO to CAPTIONING for images and
// to TRANSCRIPT for audio.
class ModalityConverterTask final : public vexo::StrEnum<ModalityConverterTask> {
 public:
  static const ModalityConverterTask CAPTIONING, MERMAID, TRANSCRIPT, AUTO;
  static std::span<const ModalityConverterTask> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModalityConverterTask ModalityConverterTask::CAPTIONING{"CAPTIONING",
                                                                         "captioning"};
inline constexpr ModalityConverterTask ModalityConverterTask::MERMAID{"MERMAID", "mermaid"};
inline constexpr ModalityConverterTask ModalityConverterTask::TRANSCRIPT{"TRANSCRIPT",
                                                                         "transcript"};
inline constexpr ModalityConverterTask ModalityConverterTask::AUTO{"AUTO", "auto"};
inline std::span<const ModalityConverterTask> ModalityConverterTask::members() {
  static constexpr std::array all{CAPTIONING, MERMAID, TRANSCRIPT, AUTO};
  return all;
}

// Defines how output should be formatted.
// TEXT selects the free-text caption formatter, STRUCTURED the structured one.
class CaptionOutputFormattingStrategy final
    : public vexo::StrEnum<CaptionOutputFormattingStrategy> {
 public:
  static const CaptionOutputFormattingStrategy TEXT, STRUCTURED;
  static std::span<const CaptionOutputFormattingStrategy> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr CaptionOutputFormattingStrategy CaptionOutputFormattingStrategy::TEXT{"TEXT",
                                                                                       "text"};
inline constexpr CaptionOutputFormattingStrategy CaptionOutputFormattingStrategy::STRUCTURED{
    "STRUCTURED", "structured"};
inline std::span<const CaptionOutputFormattingStrategy> CaptionOutputFormattingStrategy::members() {
  static constexpr std::array all{TEXT, STRUCTURED};
  return all;
}

// Defines how a modality converter should be constructed from its
// configuration.
class ModalityConverterBuildStrategy final : public vexo::StrEnum<ModalityConverterBuildStrategy> {
 public:
  static const ModalityConverterBuildStrategy PRESET, LMRP, KWARGS;
  static std::span<const ModalityConverterBuildStrategy> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::PRESET{"PRESET",
                                                                                       "preset"};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::LMRP{"LMRP",
                                                                                     "lmrp"};
inline constexpr ModalityConverterBuildStrategy ModalityConverterBuildStrategy::KWARGS{"KWARGS",
                                                                                       "kwargs"};
inline std::span<const ModalityConverterBuildStrategy> ModalityConverterBuildStrategy::members() {
  static constexpr std::array all{PRESET, LMRP, KWARGS};
  return all;
}

// Defines supported modality transformer types.
class ModalityTransformerType final : public vexo::StrEnum<ModalityTransformerType> {
 public:
  static const ModalityTransformerType STANDARD, GENERIC;
  static std::span<const ModalityTransformerType> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModalityTransformerType ModalityTransformerType::STANDARD{"STANDARD", "standard"};
inline constexpr ModalityTransformerType ModalityTransformerType::GENERIC{"GENERIC", "generic"};
inline std::span<const ModalityTransformerType> ModalityTransformerType::members() {
  static constexpr std::array all{STANDARD, GENERIC};
  return all;
}

// Defines supported media processing backends. GSTREAMER is the only one.
class MediaBackend final : public vexo::StrEnum<MediaBackend> {
 public:
  static const MediaBackend GSTREAMER;
  static std::span<const MediaBackend> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr MediaBackend MediaBackend::GSTREAMER{"GSTREAMER", "gstreamer"};
inline std::span<const MediaBackend> MediaBackend::members() {
  static constexpr std::array all{GSTREAMER};
  return all;
}

// Defines supported modality transformer router presets.
class ModalityTransformerRouterPreset final
    : public vexo::StrEnum<ModalityTransformerRouterPreset> {
 public:
  static const ModalityTransformerRouterPreset MULTIMODAL, DOMAIN_SPECIFIC;
  static std::span<const ModalityTransformerRouterPreset> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModalityTransformerRouterPreset ModalityTransformerRouterPreset::MULTIMODAL{
    "MULTIMODAL", "multimodal"};
inline constexpr ModalityTransformerRouterPreset ModalityTransformerRouterPreset::DOMAIN_SPECIFIC{
    "DOMAIN_SPECIFIC", "domain_specific"};
inline std::span<const ModalityTransformerRouterPreset> ModalityTransformerRouterPreset::members() {
  static constexpr std::array all{MULTIMODAL, DOMAIN_SPECIFIC};
  return all;
}

// Defines converter result tags.
// The `tag` texts of the text results of image converters. The caption tag is
// the plural "captions", unlike the task value "captioning" and the singular
// "caption" of video captioner results.
class ConverterResultTag final : public vexo::StrEnum<ConverterResultTag> {
 public:
  static const ConverterResultTag CAPTION, MERMAID, STRUCTURED_CAPTION, OCR;
  static std::span<const ConverterResultTag> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ConverterResultTag ConverterResultTag::CAPTION{"CAPTION", "captions"};
inline constexpr ConverterResultTag ConverterResultTag::MERMAID{"MERMAID", "mermaid"};
inline constexpr ConverterResultTag ConverterResultTag::STRUCTURED_CAPTION{"STRUCTURED_CAPTION",
                                                                           "structured_caption"};
inline constexpr ConverterResultTag ConverterResultTag::OCR{"OCR", "ocr"};
inline std::span<const ConverterResultTag> ConverterResultTag::members() {
  static constexpr std::array all{CAPTION, MERMAID, STRUCTURED_CAPTION, OCR};
  return all;
}

// A fixed text-to-text mapping entry; the holders' mappings are ordered arrays
// of these.
using TextPair = std::pair<std::string_view, std::string_view>;

// The value that `mapping` holds for `key`, or nullopt when it has no entry.
constexpr std::optional<std::string_view> lookup(std::span<const TextPair> mapping,
                                                 std::string_view key) {
  for (const auto& [k, v] : mapping)
    if (k == key) return v;
  return std::nullopt;
}

// Constants for image-to-text operations in Gen AI applications.
//
// Warning: NOT_GIVEN is deprecated and will be removed in 0.4.0. It is
// image-centric; use CaptionConstants::NOT_GIVEN instead when used in a
// caption context. FILENAME and NO_IMAGE_FILENAME are current.
struct ImageToTextConstants final {
  ImageToTextConstants() = delete;
  [[deprecated(
      "Use CaptionConstants::NOT_GIVEN in a caption context. Will be removed in "
      "0.4.0.")]] static constexpr std::string_view NOT_GIVEN = "not_given";
  // Prompt variable that carries the media's file name.
  static constexpr std::string_view FILENAME = "filename";
  // What the image captioner puts in FILENAME when the image has no file name.
  static constexpr std::string_view NO_IMAGE_FILENAME = "no_image_filename";
};

// Constants for caption operations in Gen AI applications.
//
// DOMAIN_KNOWLEDGE to MULTIMODAL_CONTEXT are field names of the caption options
// record.
//
// Deprecated Constants (still accepted by the caption options record as older
// field names):
//   ATTACHMENTS_CONTEXT  use MULTIMODAL_CONTEXT. Will be removed in 0.4.0.
//   IMAGE_DESCRIPTION    use TEXT_CONTEXT. Will be removed in 0.4.0.
//   IMAGE_METADATA       use MEDIA_METADATA. Will be removed in 0.4.0.
//   IMAGE_ONE_LINER      use TEXT_ONE_LINER. Will be removed in 0.4.0.
struct CaptionConstants final {
  CaptionConstants() = delete;
  // Default key under which a language model returns its captions as JSON.
  static constexpr std::string_view CAPTION_DEFAULT_JSON_KEY = "captions";
  static constexpr std::string_view DOMAIN_KNOWLEDGE = "domain_knowledge";
  static constexpr std::string_view MEDIA_METADATA = "media_metadata";
  static constexpr std::string_view TEXT_CONTEXT = "text_context";
  static constexpr std::string_view TEXT_ONE_LINER = "text_one_liner";
  static constexpr std::string_view NUMBER_OF_CAPTIONS = "number_of_captions";
  static constexpr std::string_view MULTIMODAL_CONTEXT = "multimodal_context";
  [[deprecated(
      "Use MULTIMODAL_CONTEXT. Will be removed in 0.4.0.")]] static constexpr std::string_view
      ATTACHMENTS_CONTEXT = "attachments_context";
  // A key text, not a field of the caption options record.
  static constexpr std::string_view IS_STRUCTURED_CAPTION = "is_structured_caption";
  // Stands in a caption text option that was not supplied.
  static constexpr std::string_view NOT_GIVEN = "not_given";
  [[deprecated("Use TEXT_CONTEXT. Will be removed in 0.4.0.")]] static constexpr std::string_view
      IMAGE_DESCRIPTION = "image_description";
  [[deprecated("Use MEDIA_METADATA. Will be removed in 0.4.0.")]] static constexpr std::string_view
      IMAGE_METADATA = "image_metadata";
  [[deprecated("Use TEXT_ONE_LINER. Will be removed in 0.4.0.")]] static constexpr std::string_view
      IMAGE_ONE_LINER = "image_one_liner";
  // Default number of captions asked for.
  static constexpr int DEFAULT_NUMBER_OF_CAPTIONS = 5;
};

// Constants for EXIF tag operations in image metadata extraction.
// Tag keys are "<IFD name> <tag name>"; a coordinate whose reference is
// GPS_SOUTH or GPS_WEST is negated and returned under LATITUDE / LONGITUDE.
struct ExifConstants final {
  ExifConstants() = delete;
  static constexpr std::string_view GPS_LATITUDE = "GPS GPSLatitude";
  static constexpr std::string_view GPS_LATITUDE_REF = "GPS GPSLatitudeRef";
  static constexpr std::string_view GPS_LONGITUDE = "GPS GPSLongitude";
  static constexpr std::string_view GPS_LONGITUDE_REF = "GPS GPSLongitudeRef";
  static constexpr std::string_view GPS_SOUTH = "S";
  static constexpr std::string_view GPS_WEST = "W";
  static constexpr std::string_view LATITUDE = "latitude";
  static constexpr std::string_view LONGITUDE = "longitude";
};

// String keys used when parsing OpenAI Whisper API responses.
struct WhisperResponseKeys final {
  WhisperResponseKeys() = delete;
  static constexpr std::string_view SEGMENTS = "segments";
  static constexpr std::string_view WORDS = "words";
  static constexpr std::string_view LANGUAGE = "language";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view AUDIO_TRANSCRIPTS = "audio_transcripts";
};

// Constants for document loading used by OCR and related converters.
struct DocumentConstants final {
  DocumentConstants() = delete;
  // MIME prefixes accepted for documents; "image/" stands for every image type.
  static constexpr std::array<std::string_view, 2> ALLOWED_MIME_TYPES{"image/", "application/pdf"};
};

// Constants for audio format related keys and MIME types.
struct AudioFormatConstants final {
  AudioFormatConstants() = delete;
  static constexpr std::string_view MIME_MPEG = "audio/mpeg";
  static constexpr std::string_view MIME_WAV = "audio/wav";
  static constexpr std::string_view MIME_OGG = "audio/ogg";
  static constexpr std::string_view MIME_MP4 = "audio/mp4";
  static constexpr std::string_view MIME_FLAC = "audio/flac";
  static constexpr std::string_view MIME_WEBM = "audio/webm";

  static constexpr std::string_view FORMAT_MP3 = "mp3";
  static constexpr std::string_view FORMAT_MPEG = "mpeg";
  static constexpr std::string_view FORMAT_MPGA = "mpga";
  static constexpr std::string_view FORMAT_M4A = "m4a";
  static constexpr std::string_view FORMAT_WAV = "wav";
  static constexpr std::string_view FORMAT_WAVE = "wave";
  static constexpr std::string_view FORMAT_FLAC = "flac";
  static constexpr std::string_view FORMAT_OGG = "ogg";
  static constexpr std::string_view FORMAT_OGA = "oga";
  static constexpr std::string_view FORMAT_WEBM = "webm";

  // Alias to the format name it is normalised to; a name without an entry
  // ("mpga", "m4a", "wave", ...) is kept as it is.
  static constexpr std::array<TextPair, 2> FORMAT_ALIASES{{
      {FORMAT_MPEG, FORMAT_MP3},
      {FORMAT_OGA, FORMAT_OGG},
  }};

  // Each format name to its MIME type.
  static constexpr std::array<TextPair, 10> FORMAT_TO_MIME_TYPE{{
      {FORMAT_MP3, MIME_MPEG},
      {FORMAT_MPEG, MIME_MPEG},
      {FORMAT_MPGA, MIME_MPEG},
      {FORMAT_M4A, MIME_MP4},
      {FORMAT_WAV, MIME_WAV},
      {FORMAT_WAVE, MIME_WAV},
      {FORMAT_FLAC, MIME_FLAC},
      {FORMAT_OGG, MIME_OGG},
      {FORMAT_OGA, MIME_OGG},
      {FORMAT_WEBM, MIME_WEBM},
  }};
};

// The embedding model of the multimodal router preset (provider "twelvelabs",
// name "marengo3.0").
inline constexpr std::string_view DEFAULT_ROUTER_EMBEDDING_MODEL = "twelvelabs/marengo3.0";

}  // namespace vexo_multimodal::constants
