// The root of every audio-to-text converter. `convert` picks the source,
// refuses a bad one before anything is logged or transcribed, logs one debug
// line with the source's log-safe label and hands the source to the hook
// `_convert`, which is all a concrete converter implements. It returns the
// timed segments; `convert_to_text_result` returns them as the unified
// TextResult tagged "transcript".
//
//   class Echo : public ASRBasedAudioToTranscript {
//    public:
//     Echo() : ASRBasedAudioToTranscript("Echo") {}
//
//    protected:
//     asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
//   };
//   auto segments = co_await echo.convert(vexo::Value("/data/talk.wav"), {{"language", "id"}});
//   auto text = co_await echo.convert_to_text_result(vexo::Value("/data/talk.wav"));
//
// The converter root's `convert(source, options)`, reached through a
// `BaseModalityConverter&` (builders, transformers), gives the TextResult.
// The keys "audio_source" and "source" of `options` stand for the two
// parameters when those are null; a parameter given both ways throws
// vexo_core::TypeError "convert() got multiple values for argument 'source'".
//
// Refusals: no source, or a source that is neither text nor vexo::Bytes, or
// blank text, raise MediaInputInvalidError with `valid_input_hint()`; empty
// bytes raise it with `empty_bytes_hint()`. Errors of `_convert` pass through
// unchanged. As a pipeline component, `run({{"audio_source", …}})` converts
// the one input; without it, MediaOperationConfigError.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/component.h"
#include "platform/vexo_core/schema/multimodal.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

namespace detail {

// The converter root's `convert`, answered once for the whole audio family
// with the TextResult of `convert_to_text_result`.
class AudioToTextRoot : public BaseModalityConverter {
 public:
  asio::awaitable<schema::TextResult> convert(vexo::Value source,
                                              vexo::Kwargs options = {}) final;

  virtual asio::awaitable<schema::TextResult> convert_to_text_result(
      vexo::Value audio_source = {}, vexo::Kwargs options = {}, vexo::Value source = {}) = 0;

 protected:
  explicit AudioToTextRoot(std::string_view class_name) : BaseModalityConverter(class_name) {}
};

// Throws MediaResultOperationError unless `result` is a list of
// AudioTranscript handles (an empty list passes).
void check_transcript_result(const vexo::Value& result);

}  // namespace detail

// What a failing result is: its type name, or "list containing " and the
// type name of the first item that is not an AudioTranscript.
std::string _describe_result(const vexo::Value& result);

class BaseAudioToText : public detail::AudioToTextRoot, public vexo_core::Component {
 public:
  using Segments = std::vector<vexo_core::AudioTranscript>;

  // The source is `audio_source` when it is not null, otherwise `source`.
  // Validates it, then awaits `_convert(source, options)` and returns its
  // segments. Hides the root's two-argument form on audio converters.
  virtual asio::awaitable<Segments> convert(vexo::Value audio_source = {},
                                            vexo::Kwargs options = {}, vexo::Value source = {});

  // `convert`, then transcripts_to_text_result.
  asio::awaitable<schema::TextResult> convert_to_text_result(vexo::Value audio_source = {},
                                                             vexo::Kwargs options = {},
                                                             vexo::Value source = {}) override;

  // The accepted input, told when a source is refused.
  virtual std::string valid_input_hint() const;
  // Told when the source is empty bytes.
  virtual std::string empty_bytes_hint() const;

  // The concrete class's name.
  const std::string& class_name() const { return class_name_; }

 protected:
  explicit BaseAudioToText(std::string_view class_name);

  // Transcribes the validated source. The base's body throws
  // vexo_core::NotImplementedError.
  virtual asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options);

  // The component entry: converts the input "audio_source"; the segments
  // come back as a list of AudioTranscript handles.
  asio::awaitable<vexo::Value> _run(vexo::Kwargs inputs) override;
  // "[Start 'Class'] Converting audio to text from: " and "<bytes>" or the
  // redacted repr of the input (at most 100 characters).
  std::string _format_input_event(const vexo::Kwargs& input_dict) const override;
  // "[Finished 'Class'] Converted audio to text: N audio transcript(s)"
  std::string _format_output_event(const vexo::Value& output) const override;

 private:
  std::string class_name_;
};

}  // namespace vexo_multimodal::modality_converter
