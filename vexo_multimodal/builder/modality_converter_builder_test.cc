// The converter builder over its whole registry: every row and every
// transcription provider, given as members, as texts and as a YAML mapping,
// under each strategy that applies, checked by the class built or the exact
// refusal; then the transcript selection helpers, the keyword check and the
// catalogue's tables.
#include "vexo_multimodal/builder/modality_converter_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "support/value/value_json.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#if VEXO_WITH_AUDIO
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#endif

namespace vexo_multimodal::builder {
namespace {

namespace mc = modality_converter;
using A = ModalityConverterApproach;
using S = ModalityConverterBuildStrategy;
using T = ModalityConverterTask;
using ::testing::HasSubstr;
using ::testing::Not;

// The class of a built converter, most derived first.
std::string class_of(const ConverterPtr& c) {
  // Each cast succeeds for the named class and for anything derived from it, so the checks run in
  // order and the first match wins. If one listed class derives from another, the derived one has
  // to come earlier. Otherwise a built object would be reported under its base's label. For
  // example, LMBasedGeminiAudioToText is tested just before LMBasedAudioToTranscript.
  if (std::dynamic_pointer_cast<mc::LMBasedImageToCaption>(c)) return "LMBasedImageToCaption";
  if (std::dynamic_pointer_cast<mc::LMBasedImageToMermaid>(c)) return "LMBasedImageToMermaid";
#if VEXO_WITH_AUDIO
  if (std::dynamic_pointer_cast<mc::ASRBasedQwenAudioToText>(c)) return "ASRBasedQwenAudioToText";
  if (std::dynamic_pointer_cast<mc::ASRBasedOpenAIAudioToText>(c)) return "ASRBasedOpenAIAudioToText";
  if (std::dynamic_pointer_cast<mc::ASRBasedProsaAudioToText>(c)) return "ASRBasedProsaAudioToText";
  if (std::dynamic_pointer_cast<mc::ASRBasedGoogleCloudAudioToText>(c)) {
    return "ASRBasedGoogleCloudAudioToText";
  }
  if (std::dynamic_pointer_cast<mc::ASRBasedSnowflakeAudioToText>(c)) {
    return "ASRBasedSnowflakeAudioToText";
  }
  if (std::dynamic_pointer_cast<mc::FetchBasedYouTubeAudioToText>(c)) {
    return "FetchBasedYouTubeAudioToText";
  }
  if (std::dynamic_pointer_cast<mc::LMBasedGeminiAudioToText>(c)) return "LMBasedGeminiAudioToText";
  if (std::dynamic_pointer_cast<mc::LMBasedAudioToTranscript>(c)) return "LMBasedAudioToTranscript";
#endif
  // A null pointer reads "nothing" and an unmatched class reads "an unknown class". A refusal row
  // expects an empty class, so an unexpected build fails the comparison in check() with a readable
  // label.
  return c ? "an unknown class" : "nothing";
}

// The catalogue paths of the classes that live behind one.
std::optional<std::string_view> path_of_class(std::string_view name) {
  // Matches a class name against the last dotted segment of each import path in the provider
  // table. A class with no entry gives nullopt, so check() keeps rows for such classes and never
  // skips them.
  for (const auto& [path, _] : detail::PROVIDER_BY_CONVERTER_PATH()) {
    // For a path "x.y.Name" the segment after the last '.' is "Name". A path with no dot makes
    // rfind return npos, npos + 1 wraps to 0, and the whole path is compared.
    if (path.substr(path.rfind('.') + 1) == name) return path;
  }
  return std::nullopt;
}

// Model identifier shared by every LM request processor configuration below. It is written in the
// provider/custom_url:model-name form that the builder parses.
constexpr const char* kFakeModel = "openai-compatible/http://127.0.0.1:9/v1:fake-vlm";

// The arguments build_lm_request_processor takes, given under "lmrp_config" for the LMRP strategy.
// Each call returns a new map, so no row can change another row's configuration.
vexo::Map lmrp() {
  return vexo::Map{{"model_id", kFakeModel},
                   {"credentials", "sk-x"},
                   {"user_template", "Describe {filename}."}};
}
// The invoker settings that PRESET rows pass as lm_invoker_kwargs. They hold the same model and
// credentials but no template.
vexo::Map invoker() { return vexo::Map{{"model_id", kFakeModel}, {"credentials", "sk-x"}}; }

// What a row expects: the class built, or a refusal.
struct Expect {
  std::string cls{};
  std::string error_type{};  // type_name() of the refusal
  std::string message{};     // exact what()
  std::string parameter{};   // debug_info["parameter"] when a ComponentConfigError
  bool caused = false;       // raised from the failure of a guarded step
};
// Only the class is filled in. If such a row throws, its type name is compared against the empty
// text and the row fails.
Expect builds(std::string cls) { return {.cls = std::move(cls)}; }
// Rebuilds the builder's exact refusal text. For example, refused("strategy", "Use one of: preset,
// lmrp, kwargs.") expects "Modality converter builder needs a valid strategy. Use one of: preset,
// lmrp, kwargs."
Expect refused(std::string parameter, std::string next_step, bool caused = false) {
  return {.error_type = "ComponentConfigError",
          .message = "Modality converter builder needs a valid " + parameter + ". " + next_step,
          .parameter = parameter,
          .caused = caused};
}

// The modality diagnostics show: a modality's text, else "unknown".
vexo::Value shown_modality(const vexo::Value& source) {
  // Mirrors the modality the builder's diagnostics report. A source equal to a Modality member is
  // echoed back. Anything else, such as "smell", 4 or a missing source, becomes "unknown".
  for (const auto& m : Modality::members()) {
    if (source == vexo::Value(m)) return source;
  }
  return "unknown";
}

struct Row {
  std::string label;
  vexo::Kwargs args;  // the seven named arguments and the further keywords
  Expect expect;
};

const std::vector<std::string_view> kNamed = {"source_modality", "target_modality", "task_type",
                                              "approach_type",   "preset",          "model_id",
                                              "strategy"};

// The typed overload, called with the row's named arguments and the rest.
ConverterPtr call_typed(const vexo::Kwargs& args) {
  // Splits a row for the typed overload. `args` is only read, and each named key is erased from
  // the copy `rest`, so `rest` ends up holding just the further keywords.
  vexo::Kwargs rest = args;
  auto take = [&](std::string_view key, vexo::Value fallback = {}) {
    vexo::Value v = args.get(key, std::move(fallback));
    rest.erase(key);
    return v;
  };
  // The task falls back to AUTO, matching the typed overload's default. Every other named argument
  // falls back to null, which the builder reads as not given.
  const vexo::Value source = take("source_modality"), target = take("target_modality"),
                    task = take("task_type", T::AUTO), approach = take("approach_type"),
                    preset = take("preset"), model_id = take("model_id"),
                    strategy = take("strategy");
  // The preset is the only named argument with a C++ type here. A null value becomes nullopt, and
  // any other value is read as text.
  return build_modality_converter(
      source, target, task, approach,
      preset.is_null() ? std::nullopt : std::optional<std::string>(preset.as_string()), model_id,
      strategy, rest);
}

// Searches maps and lists recursively for object values, such as a built request processor. A row
// holding one cannot round-trip through JSON and YAML, so its YAML form is left out.
bool holds_objects(const vexo::Value& v) {
  if (v.is_object()) return true;
  if (const auto* m = v.if_map()) {
    for (const auto& [_, x] : *m) {
      if (holds_objects(x)) return true;
    }
  }
  if (const auto* l = v.if_list()) {
    for (const auto& x : *l) {
      if (holds_objects(x)) return true;
    }
  }
  return false;
}

class ConverterBuilderTable : public ::testing::Test {
 protected:
  // Writes a fake service-account key file into the temporary directory. Its path is later given
  // as credentials_json to the Google Cloud engine.
  void SetUp() override { key_file_ = auth_.write_key_file(dir_); }

  // Checks one row in its three forms and notes rows whose class is not
  // part of this build.
  void check(const Row& row) {
    // Only rows that expect a build can be skipped. When the expected class has a catalogue path
    // that the catalogue cannot find, the row is noted for finish() and none of its forms run.
    // Refusal rows always run.
    if (!row.expect.cls.empty()) {
      if (auto path = path_of_class(row.expect.cls); path && !ConverterCatalog::instance().find(*path)) {
        skipped_.push_back(row.label + " (" + row.expect.cls + " is not part of this build)");
        return;
      }
    }
    struct Form {
      std::string name;
      std::function<ConverterPtr()> call;
    };
    // Both lambdas capture `row` by reference. This is sound because every form is called before
    // check() returns.
    std::vector<Form> forms{{"typed", [&] { return call_typed(row.args); }},
                            {"mapping", [&] { return build_modality_converter(row.args); }}};
    // The third form dumps the arguments to JSON and loads them back as YAML, which JSON is valid
    // input for. The builder then sees only plain loaded values instead of the C++ enumeration
    // members.
    if (!holds_objects(vexo::Value(row.args))) {
      forms.push_back({"yaml", [&] {
                         const vexo::Value loaded =
                             vexo::load_yaml(vexo::dump_json(vexo::Value(row.args)));
                         return build_modality_converter(loaded.as_map());
                       }});
    }
    for (const Form& form : forms) {
      const std::string where = row.label + " [" + form.name + "]";
      // A build must yield the expected class. A refusal lands in the catch block. An exception
      // outside vexo_core::Exception escapes and fails the test.
      try {
        const ConverterPtr built = form.call();
        EXPECT_EQ(class_of(built), row.expect.cls) << where;
      } catch (const vexo_core::Exception& e) {
        EXPECT_EQ(e.type_name(), row.expect.error_type) << where << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), row.expect.message) << where;
        // The diagnostics are checked only for the builder's own refusals, which carry a
        // parameter. Errors passed through from a preset have an empty parameter, so only their
        // type and text are compared.
        if (const auto* own = dynamic_cast<const vexo_core::BaseError*>(&e);
            own && !row.expect.parameter.empty()) {
          EXPECT_EQ(own->debug_info.get("parameter", {}), vexo::Value(row.expect.parameter))
              << where;
          // The reported modality is compared with the row's original source, never the
          // YAML-loaded one. So every form must report the same value.
          EXPECT_EQ(own->debug_info.get("modality", {}),
                    shown_modality(row.args.get("source_modality", {})))
              << where;
          EXPECT_EQ(own->debug_info.get("operation", {}), vexo::Value("modality_converter.build"))
              << where;
          // A cause must be present exactly when the row says the refusal came from a failed
          // guarded step. An example is the unknown-provider row below.
          EXPECT_EQ(static_cast<bool>(own->cause()), row.expect.caused) << where;
        }
      }
    }
  }
  // Runs after every row, so skipped rows never hide a failure in the rows that ran. GTEST_SKIP
  // only returns from this helper, which is why it is called last.
  void finish() {
    if (!skipped_.empty()) {
      std::string list;
      for (const auto& s : skipped_) list += "\n  " + s;
      GTEST_SKIP() << "rows not checked:" << list;
    }
  }

  // Supplies the settings whose constructor parameters have no default, according to the parameter
  // tables tested at the end: api_key for the two key-based engines, and credentials_json plus
  // bucket_name for Google Cloud. Every other engine gets no keywords.
  vexo::Kwargs engine_kwargs(std::string_view cls) const {
    if (cls == "ASRBasedOpenAIAudioToText" || cls == "ASRBasedProsaAudioToText") {
      return {{"api_key", "sk-engine"}};
    }
    if (cls == "ASRBasedGoogleCloudAudioToText") {
      return {{"credentials_json", key_file_}, {"bucket_name", "audio"}};
    }
    return {};
  }

  // A null approach is left out instead of being passed as a null keyword, so the builder treats
  // it as absent. `more` is applied last and may overwrite the three named entries.
  vexo::Kwargs request(vexo::Value source, vexo::Value target, vexo::Value task,
                       vexo::Value approach, vexo::Kwargs more = {}) const {
    vexo::Kwargs args{{"source_modality", std::move(source)},
                      {"target_modality", std::move(target)},
                      {"task_type", std::move(task)}};
    if (!approach.is_null()) args.set("approach_type", std::move(approach));
    args.update(more);
    return args;
  }

  vexo::testing::FakeGoogleAuth auth_;
  vexo::testing::TempDir dir_;
  std::string key_file_;
  std::vector<std::string> skipped_;
};

TEST_F(ConverterBuilderTable, EveryImageRowUnderEveryStrategy) {
  // One processor is built up front and stored as an object value. Rows using it pass a ready
  // object under KWARGS and so skip the YAML form.
  const auto processor = vexo_inference::LMRequestProcessor::to_value(
      vexo_inference::build_lm_request_processor(lmrp()));
  const struct {
    T task;
    std::optional<A> approach;
    std::string cls;
  } rows[] = {{T::CAPTIONING, A::LM_BASED, "LMBasedImageToCaption"},
              {T::MERMAID, A::LM_BASED, "LMBasedImageToMermaid"},
              {T::AUTO, std::nullopt, "LMBasedImageToCaption"}};
  for (const auto& r : rows) {
    // The AUTO row has no approach. request() then omits approach_type, which the AUTO task
    // requires.
    const vexo::Value approach = r.approach ? vexo::Value(*r.approach) : vexo::Value();
    const std::string label = r.task.str() + "/" + vexo::str(approach);
    const vexo::Kwargs by_kwargs{{"lm_request_processor", processor}};
    const vexo::Kwargs by_lmrp{{"lmrp_config", lmrp()}};
    const vexo::Kwargs by_preset{{"preset", "default"}, {"lm_invoker_kwargs", invoker()}};
    // Three rows name their strategy. The two without one cover the default order: a given
    // "lmrp_config" selects LMRP, and otherwise a non-blank preset selects PRESET.
    for (const auto& [strategy, more] :
         std::vector<std::pair<vexo::Value, vexo::Kwargs>>{{S::KWARGS, by_kwargs},
                                                           {S::LMRP, by_lmrp},
                                                           {S::PRESET, by_preset},
                                                           {vexo::Value(), by_lmrp},
                                                           {vexo::Value(), by_preset}}) {
      vexo::Kwargs args = request(Modality::IMAGE, Modality::TEXT, r.task, approach, more);
      if (!strategy.is_null()) args.set("strategy", strategy);
      check({label + " " + vexo::str(strategy), args, builds(r.cls)});
    }
  }
  // Texts work like members; a preset and a non-empty "lmrp_config" build by
  // LMRP; a model identifier is dropped.
  check({"texts", {{"source_modality", "image"}, {"target_modality", "text"},
                   {"task_type", "captioning"}, {"approach_type", "lm_based"},
                   {"strategy", "preset"}, {"preset", "default"},
                   {"lm_invoker_kwargs", invoker()}},
         builds("LMBasedImageToCaption")});
  // LMRP wins over a preset when no strategy is given, so the nonexistent preset is never looked
  // up. The model identifier "bad" is ignored because image conversion never reads model_id.
  check({"preset and lmrp",
         request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, A::LM_BASED,
                 {{"preset", "no-such-preset"}, {"lmrp_config", lmrp()}, {"model_id", "bad"}}),
         builds("LMBasedImageToCaption")});
  finish();
}

// No row here expects a build, so nothing can be skipped and finish() is not needed.
TEST_F(ConverterBuilderTable, RefusalsOfTheRegistryWalk) {
  // The registry is walked from source through target, task and approach, then strategy, then the
  // keywords. The first fault found is the only one reported. This is why the all-invalid "smell"
  // row names only source_modality. Unsupported names are listed sorted, and so are the accepted
  // ones ("formatter" before "lm_request_processor"), even though the table test shows the
  // constructor declares them the other way round.
  const Row rows[] = {
      {"video source", request(Modality::VIDEO, Modality::TEXT, T::CAPTIONING, A::LM_BASED),
       refused("source_modality", "Use one of: image, audio.")},
      {"unknown source beats every other fault", request("smell", 4, "x", "y"),
       refused("source_modality", "Use one of: image, audio.")},
      {"image to audio", request(Modality::IMAGE, Modality::AUDIO, T::CAPTIONING, A::LM_BASED),
       refused("target_modality", "Converting from image supports these targets: text.")},
      {"image transcript asr", request(Modality::IMAGE, Modality::TEXT, T::TRANSCRIPT, A::ASR),
       refused("task_type",
               "Converting image to text supports these tasks: captioning, mermaid, auto.")},
      {"audio mermaid", request(Modality::AUDIO, Modality::TEXT, T::MERMAID, A::LM_BASED),
       refused("task_type", "Converting audio to text supports these tasks: transcript, auto.")},
      {"auto with an approach", request(Modality::IMAGE, Modality::TEXT, T::AUTO, A::LM_BASED),
       refused("approach_type",
               "Omit approach_type when task_type is AUTO, or choose a specific task.")},
      {"captioning without approach",
       request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, vexo::Value()),
       refused("approach_type", "Choose an approach for the captioning task: lm_based.")},
      {"captioning by asr", request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, A::ASR),
       refused("approach_type", "The captioning task supports these approaches: lm_based.")},
      {"transcript without approach",
       request(Modality::AUDIO, Modality::TEXT, T::TRANSCRIPT, vexo::Value()),
       refused("approach_type",
               "Choose an approach for the transcript task: lm_based, asr, transcript_fetch, "
               "qwen, gemini, google_cloud, whisper, prosa, youtube, snowflake.")},
      {"strategy outside the three",
       request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, A::LM_BASED,
               {{"strategy", "auto"}}),
       refused("strategy", "Use one of: preset, lmrp, kwargs.")},
      {"kwargs missing the processor",
       request(Modality::IMAGE, Modality::TEXT, T::MERMAID, A::LM_BASED, {{"strategy", "kwargs"}}),
       refused("lm_request_processor",
               "Pass the missing required argument(s): lm_request_processor.")},
      {"unsupported names, sorted",
       request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, A::LM_BASED,
               {{"zeta", 1}, {"alpha", 2}}),
       refused("set of converter arguments",
               "Remove the unsupported argument(s) alpha, zeta. Accepted arguments: formatter, "
               "lm_request_processor.")},
      {"lmrp given as none",
       request(Modality::IMAGE, Modality::TEXT, T::CAPTIONING, A::LM_BASED,
               {{"strategy", "lmrp"}, {"lmrp_config", vexo::Value()}}),
       refused("lmrp_config",
               "Pass `lmrp_config` when using the LMRP strategy, or choose another strategy.")},
  };
  for (const Row& row : rows) check(row);
}

#if VEXO_WITH_AUDIO

// The legacy approaches appear beside the canonical ones. Each legacy approach builds the class of
// the provider it names, without any model ID.
TEST_F(ConverterBuilderTable, EveryAudioRowAndEveryProvider) {
  const struct {
    vexo::Value approach;
    std::string cls;
  } transcript_rows[] = {
      {A::LM_BASED, "LMBasedAudioToTranscript"},
      {A::ASR, "ASRBasedQwenAudioToText"},
      {A::TRANSCRIPT_FETCH, "FetchBasedYouTubeAudioToText"},
      {A::QWEN, "ASRBasedQwenAudioToText"},
      {A::GEMINI, "LMBasedGeminiAudioToText"},
      {A::GOOGLE_CLOUD, "ASRBasedGoogleCloudAudioToText"},
      {A::WHISPER, "ASRBasedOpenAIAudioToText"},
      {A::PROSA, "ASRBasedProsaAudioToText"},
      {A::YOUTUBE, "FetchBasedYouTubeAudioToText"},
      {A::SNOWFLAKE, "ASRBasedSnowflakeAudioToText"},
  };
  for (const auto& r : transcript_rows) {
    // This is a prefix test. Classes whose name starts with "LMBased" are fed an LM request
    // processor configuration. Every other class gets its own engine keywords.
    const bool lm = r.cls.rfind("LMBased", 0) == 0;
    vexo::Kwargs own = lm ? vexo::Kwargs{{"lmrp_config", lmrp()}} : engine_kwargs(r.cls);
    // Each row is built once with its strategy named and once without. With no strategy and no
    // preset, a given "lmrp_config" leads to LMRP and its absence leads to KWARGS.
    for (const vexo::Value& strategy : {vexo::Value(lm ? S::LMRP : S::KWARGS), vexo::Value()}) {
      vexo::Kwargs args = request(Modality::AUDIO, Modality::TEXT, T::TRANSCRIPT, r.approach, own);
      if (!strategy.is_null()) args.set("strategy", strategy);
      check({"transcript/" + vexo::str(r.approach) + " " + vexo::str(strategy), args,
             builds(r.cls)});
    }
  }
  // api_key is one of the older Gemini keyword names. Giving it under lm_based with no model ID
  // selects the older class, not LMBasedAudioToTranscript.
  check({"gemini keywords without a model ID",
         request(Modality::AUDIO, Modality::TEXT, T::TRANSCRIPT, A::LM_BASED,
                 {{"api_key", "k"}, {"strategy", S::KWARGS}}),
         builds("LMBasedGeminiAudioToText")});
  // The AUTO task has a single entry and never reads model_id. So a whisper identifier still
  // yields the default Qwen engine.
  check({"audio auto ignores model_id",
         request(Modality::AUDIO, Modality::TEXT, T::AUTO, vexo::Value(),
                 {{"model_id", "openai/whisper-1"}}),
         builds("ASRBasedQwenAudioToText")});

  // Each provider of the three provider registries, chosen by its model ID.
  const struct {
    vexo::Value approach;
    std::string model_id;
    Expect expect;
  } providers[] = {
      {A::ASR, "openai/whisper-1", builds("ASRBasedOpenAIAudioToText")},
      {A::ASR, "prosa/v2", builds("ASRBasedProsaAudioToText")},
      {A::ASR, "qwen/http://127.0.0.1:9/v1:Qwen/Qwen3-ASR-1.7B", builds("ASRBasedQwenAudioToText")},
      {A::ASR, "google_cloud/latest_long", builds("ASRBasedGoogleCloudAudioToText")},
      {A::ASR, "google-cloud/latest_long", builds("ASRBasedGoogleCloudAudioToText")},
      {A::ASR, "snowflake/ai-transcribe",
       refused("set of converter arguments",
               "Remove the unsupported argument(s) model. Accepted arguments: "
               "auto_cleanup_stage_file, proxy, session_config, timestamp_granularity.")},
      {A::TRANSCRIPT_FETCH, "youtube/captions",
       refused("set of converter arguments",
               "Remove the unsupported argument(s) model. Accepted arguments: "
               "allow_auto_generated_transcripts, allow_non_preferred_lang_ids, "
               "preferred_lang_ids, proxy, timeout.")},
      {A::LM_BASED, "google/gemini-2.5-flash", builds("LMBasedAudioToTranscript")},
      // "default" names the LM provider; the preset's own refusal of an
      // identifier its invoker cannot use passes untranslated.
      {A::LM_BASED, "default/any-model",
       {.error_type = "ComponentConfigError",
        .message = "Audio transcription preset needs a valid lm_invoker_kwargs. Use a model_id of "
                   "the form provider/model-name with a supported provider, and provide that "
                   "provider's API key."}},
  };
  // Refusal rows get no engine keywords. Build rows get the engine's required settings plus the
  // model ID. Both underscore and hyphen spellings of the Google Cloud provider select the same
  // engine.
  for (const auto& p : providers) {
    const std::string cls = p.expect.cls;
    vexo::Kwargs own = cls.empty() ? vexo::Kwargs{} : engine_kwargs(cls);
    // The model ID's name part is passed to the engine as `model`. The Snowflake and YouTube
    // constructors declare no `model` parameter, so those two rows are refused by the keyword
    // check.
    own.set("model_id", p.model_id);
    check({vexo::str(p.approach) + " " + p.model_id,
           request(Modality::AUDIO, Modality::TEXT, T::TRANSCRIPT, p.approach, own), p.expect});
  }
  finish();
}

TEST_F(ConverterBuilderTable, RefusalsOfTheTranscriptionPath) {
  // Every row here asks for an audio transcript under the approach given, with extra keywords.
  const auto audio = [&](vexo::Value approach, vexo::Kwargs more) {
    return request(Modality::AUDIO, Modality::TEXT, T::TRANSCRIPT, std::move(approach),
                   std::move(more));
  };
  // Several pairs are worth comparing. An explicit PRESET strategy for an engine without presets
  // is refused, while an unnamed strategy falls back with a warning (see the next test). A
  // provider-less identifier is refused with a cause, but an empty one is refused without a cause.
  // Missing required names appear in declaration order (credentials_json, bucket_name), unlike the
  // sorted unsupported names. Unsupported names are reported before missing ones, as in the prosa
  // row, where api_key is missing too.
  const Row rows[] = {
      {"preset for an engine without presets",
       audio(A::ASR, {{"strategy", S::PRESET}, {"preset", "default"}, {"model_id", "qwen/x"}}),
       refused("strategy",
               "The qwen transcriber does not support presets, so use the KWARGS strategy or omit "
               "strategy.")},
      {"lmrp for an engine without a processor",
       audio(A::ASR, {{"strategy", S::LMRP}, {"model_id", "openai/whisper-1"},
                      {"lmrp_config", lmrp()}}),
       refused("lmrp_config",
               "This converter does not use an LM request processor, so pass its own arguments "
               "instead of lmrp_config, or choose the lm_based approach.")},
      {"lmrp chosen automatically for an engine",
       audio(A::WHISPER, {{"lmrp_config", lmrp()}, {"api_key", "k"}}),
       refused("lmrp_config",
               "This converter does not use an LM request processor, so pass its own arguments "
               "instead of lmrp_config, or choose the lm_based approach.")},
      {"asr with a gemini model", audio(A::ASR, {{"model_id", "google/gemini-2.5-flash"}}),
       refused("model_id",
               "The ASR approach does not offer provider 'gemini'. Use a model ID from one of: "
               "google_cloud, prosa, qwen, snowflake, whisper.")},
      {"lm_based with a whisper model", audio(A::LM_BASED, {{"model_id", "openai/whisper-1"}}),
       refused("model_id",
               "The LM-based approach does not offer provider 'whisper'. Use a model ID from one "
               "of: gemini.")},
      {"transcript fetch with a qwen model", audio(A::TRANSCRIPT_FETCH, {{"model_id", "qwen/x"}}),
       refused("model_id",
               "The transcript-fetch approach does not offer provider 'qwen'. Use a model ID from "
               "one of: youtube.")},
      {"legacy approach of another provider", audio(A::GEMINI, {{"model_id", "openai/whisper-1"}}),
       refused("model_id",
               "The model ID provider 'whisper' does not match the 'gemini' approach. Use a "
               "canonical approach (lm_based, asr, or transcript_fetch) with this model ID, or a "
               "model ID whose provider matches the approach.")},
      {"unknown provider", audio(A::ASR, {{"model_id", "acme/large"}}),
       refused("model_id",
               "Use a model ID from a supported transcription provider, such as openai/whisper-1.",
               true)},
      {"identifier without provider", audio(A::ASR, {{"model_id", "whisper-1"}}),
       refused("model_id", "Use the provider/model format, such as openai/whisper-1.", true)},
      {"empty identifier", audio(A::ASR, {{"model_id", ""}}),
       refused("model_id", "Use the provider/model format, such as openai/whisper-1.")},
      {"gemini keywords with lmrp select the LM transcriber",
       audio(A::LM_BASED, {{"lmrp_config", lmrp()}, {"api_key", "k"}}),
       refused("set of converter arguments",
               "Remove the unsupported argument(s) api_key. Accepted arguments: "
               "lm_request_processor, postprocessors.")},
      {"lm transcriber by keywords without its processor",
       audio(A::LM_BASED, {{"strategy", S::KWARGS}, {"postprocessors", vexo::Value()}}),
       refused("lm_request_processor",
               "Pass the missing required argument(s): lm_request_processor.")},
      {"google cloud without its settings", audio(A::GOOGLE_CLOUD, {{"strategy", S::KWARGS}}),
       refused("set of converter arguments",
               "Pass the missing required argument(s): credentials_json, bucket_name.")},
      {"undeclared name before a missing one", audio(A::PROSA, {{"langauge", "id"}}),
       refused("set of converter arguments",
               "Remove the unsupported argument(s) langauge. Accepted arguments: api_key, "
               "base_url, max_wait_time, model, polling_interval, url.")},
  };
  // Every row is a refusal, so none can be skipped and finish() is not called.
  for (const Row& row : rows) check(row);

  // The identifier's refusals keep what they were raised from.
  try {
    // The unknown provider's refusal keeps the ValueError raised while parsing the identifier as
    // its cause.
    build_modality_converter(audio(A::ASR, {{"model_id", "acme/large"}}));
  } catch (const exceptions::ComponentConfigError& e) {
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), vexo_core::ValueError);
  }
}

TEST_F(ConverterBuilderTable, ModelIdSettingsReachTheEngineByStrategy) {
  // Captures the builder's own logger so the preset fallback warning can be compared word for
  // word.
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger(std::string(detail::LOGGER_NAME_BUILDER)));
  const vexo::Kwargs caller{{"api_key", "sk-w"}};
  // Target, task and approach are given as texts. The cast yields null if another class is built,
  // and the ASSERT_TRUE checks that follow catch that.
  const auto whisper = [&](vexo::Kwargs more) {
    vexo::Kwargs args = request(Modality::AUDIO, "text", "transcript", "asr", caller);
    args.update(more);
    return std::dynamic_pointer_cast<mc::ASRBasedOpenAIAudioToText>(build_modality_converter(args));
  };
  // An identifier in provider/custom_url:model-name form. Its name becomes the engine's model, and
  // its URL makes the engine report a custom endpoint.
  const std::string id = "openai/http://127.0.0.1:9/v1:whisper-large";
  // A preset without a strategy selects PRESET. This class has no from_preset, so the builder logs
  // exactly one warning and builds from keywords instead of refusing.
  auto auto_built = whisper({{"model_id", id}, {"preset", "default"}});
  ASSERT_TRUE(auto_built);
  EXPECT_EQ(auto_built->model(), "whisper-large");
  EXPECT_TRUE(auto_built->custom_endpoint());
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Preset 'default' was provided for ASRBasedOpenAIAudioToText, "
                                     "but from_preset is not implemented. Falling back to kwargs "
                                     "construction."});
  // Under KWARGS an explicit `model` keyword overrides the name taken from the model ID.
  auto kwargs_built = whisper({{"model_id", id}, {"strategy", "kwargs"}, {"model", "mine"}});
  ASSERT_TRUE(kwargs_built);
  EXPECT_EQ(kwargs_built->model(), "mine") << "the caller's keyword wins";
  // The caller's mapping is left unchanged. The identifier's settings go into a new mapping.
  EXPECT_EQ(caller, (vexo::Kwargs{{"api_key", "sk-w"}}));
  // Builds keep no state, so two identical calls give two distinct converters.
  EXPECT_NE(whisper({{"model_id", id}}), whisper({{"model_id", id}}));
}

TEST(TranscriptSelection, LegacyApproachesAndPreparedKeywords) {
  const struct {
    vexo::Value approach;
    std::optional<std::string> provider;
    vexo::Value resolved;
    std::optional<std::string> effective;
  } approaches[] = {
      {"whisper", std::nullopt, "asr", "whisper"},
      {A::GEMINI, std::nullopt, "lm_based", "gemini"},
      {A::YOUTUBE, std::nullopt, "transcript_fetch", "youtube"},
      {A::ASR, std::nullopt, "asr", std::nullopt},
      {A::WHISPER, "prosa", "asr", "prosa"},
      {A::WHISPER, "", "asr", ""},
  };
  for (const auto& c : approaches) {
    // A legacy approach maps to its canonical approach and names its own provider. A canonical
    // approach yields no provider. An explicit provider replaces the legacy one, and even the
    // empty text is kept as given.
    const auto r = resolve_transcript_approach(c.approach, c.provider);
    EXPECT_EQ(r.resolved_approach, c.resolved) << vexo::str(c.approach);
    EXPECT_EQ(r.legacy_provider, c.effective) << vexo::str(c.approach);
  }
  // Both accessors return the same table object, as the address comparison shows.
  EXPECT_EQ(&LEGACY_TRANSCRIPT_APPROACH_PROVIDER_PRESETS(), &LEGACY_TRANSCRIPT_APPROACH_PROVIDERS());

  const vexo::Kwargs caller{{"api_key", "k"},
                            {"credentials", vexo::Value()},
                            {"location", "eu"},
                            {"project_id", "p"},
                            {"lm_invoker_kwargs", vexo::Map{{"location", "us"}}},
                            {"postprocessors", vexo::List{}}};
  // With lm_based, a model ID and no preset, the preset becomes "default". The non-null older
  // Gemini keys, api_key and project_id, move into lm_invoker_kwargs next to the model_id. The
  // null credentials are dropped. The caller's "location" gives way to the "location" already in
  // lm_invoker_kwargs. postprocessors stays at the top level.
  const auto [preset, prepared] =
      _prepare_audio_transcript_kwargs("google/gemini-2.5-flash", std::nullopt, caller, "lm_based");
  EXPECT_EQ(preset, "default");
  EXPECT_EQ(prepared, (vexo::Kwargs{{"postprocessors", vexo::List{}},
                                    {"lm_invoker_kwargs",
                                     vexo::Map{{"location", "us"},
                                               {"model_id", "google/gemini-2.5-flash"},
                                               {"api_key", "k"},
                                               {"project_id", "p"}}}}));
  // The caller's nested invoker map is not modified. The merged map is a separate copy.
  EXPECT_EQ(caller.at("lm_invoker_kwargs"), vexo::Value(vexo::Map{{"location", "us"}}));
  // For asr the blank preset comes back unchanged. The model name is everything after the
  // identifier's custom URL, including its own '/'. The caller's base_url is kept instead of the
  // identifier's URL.
  const auto asr = _prepare_audio_transcript_kwargs(
      "qwen/http://127.0.0.1:8000/v1:Qwen/Qwen3-ASR-1.7B", "", {{"base_url", "http://mine"}},
      "asr");
  EXPECT_EQ(asr.first, "");
  EXPECT_EQ(asr.second, (vexo::Kwargs{{"base_url", "http://mine"}, {"model", "Qwen/Qwen3-ASR-1.7B"}}));

  // A non-empty "lmrp_config" selects LMRP and drops the preset, even when the preset is
  // "default".
  EXPECT_EQ(_determine_transcript_build_strategy("default", detail::QWEN_ASR_PATH,
                                                 {{"lmrp_config", vexo::Map{{"a", 1}}}}),
            std::make_pair(S::LMRP, std::optional<std::string>()));
  {
    // A blank preset imports nothing, so a hidden engine is never reached.
    ScopedHiddenConverterForTesting hidden(detail::QWEN_ASR_PATH);
    // A blank preset of only spaces leads straight to KWARGS, so the hidden class is never
    // resolved and nothing throws.
    EXPECT_EQ(_determine_transcript_build_strategy("  ", detail::QWEN_ASR_PATH, {}).first, S::KWARGS);
  }
  // Neither name is an older Gemini keyword. Presence alone counts, as the null credentials_info
  // on the next line shows.
  EXPECT_FALSE(_uses_gemini_kwargs_contract({{"postprocessors", 1}, {"lm_request_processor", 2}}));
  EXPECT_TRUE(_uses_gemini_kwargs_contract({{"credentials_info", vexo::Value()}}));
}

TEST(TranscriptSelection, HiddenEngineIsAnUnavailableBackend) {
  // Hiding the Qwen path makes the catalogue act as if that engine were not built. Both the AUTO
  // task and TRANSCRIPT under asr must then fail the same way.
  ScopedHiddenConverterForTesting hidden(detail::QWEN_ASR_PATH);
  for (const vexo::Value& task : {vexo::Value(T::AUTO), vexo::Value(T::TRANSCRIPT)}) {
    try {
      build_modality_converter(Modality::AUDIO, Modality::TEXT, task,
                               task == vexo::Value(T::AUTO) ? vexo::Value() : vexo::Value(A::ASR));
      ADD_FAILURE() << "built";
    } catch (const exceptions::MediaBackendUnavailableError& e) {
      // The next step combines the audio extra's build hint with the option of another provider.
      // The modality is reported as "audio", and the cause is the ImportError naming the class.
      EXPECT_EQ(std::string(e.what()),
                "The selected qwen transcriber backend is unavailable. Build with "
                "-DVEXO_WITH_AUDIO=ON and install the Debian packages libsndfile1-dev libsoxr-dev "
                "yt-dlp, or select a model ID from another provider.");
      EXPECT_EQ(e.debug_info.at("modality"), vexo::Value("audio"));
      ASSERT_TRUE(e.cause());
      try {
        std::rethrow_exception(e.cause());
      } catch (const vexo_core::ImportError& cause) {
        EXPECT_EQ(std::string(cause.what()),
                  "ASRBasedQwenAudioToText is not in this build. Build with -DVEXO_WITH_AUDIO=ON "
                  "and install the Debian packages libsndfile1-dev libsoxr-dev yt-dlp.");
      }
      // The diagnostics name the build option, never a module path.
      for (const char* key : {"original_message", "traceback"}) {
        const std::string text = e.debug_info.at(key).as_string();
        EXPECT_THAT(text, HasSubstr("-DVEXO_WITH_AUDIO=ON")) << key;
        EXPECT_THAT(text, Not(HasSubstr("vexo_multimodal."))) << key;
        EXPECT_THAT(text, Not(HasSubstr("module"))) << key;
      }
    }
  }
}

#else

// The default task is AUTO, and for audio that selects the Qwen engine. Without the audio build,
// that engine is reported as unavailable.
TEST(TranscriptSelection, AudioEnginesAreUnavailableWithoutTheAudioExtra) {
  try {
    build_modality_converter(Modality::AUDIO, Modality::TEXT);
    ADD_FAILURE() << "built";
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The selected qwen transcriber backend is unavailable. Build "
                                    "with -DVEXO_WITH_AUDIO=ON"));
  }
}

#endif

TEST(ConverterBuilder, MappingFormRefusesRepeatedAndMissingArguments) {
  // A key given both in `arguments` and in `more` is refused before any building. Here that key is
  // approach_type.
  try {
    build_modality_converter({{"source_modality", "image"}, {"approach_type", "lm_based"}},
                             {{"approach_type", "lm_based"}});
    ADD_FAILURE();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "build_modality_converter() got multiple values for keyword argument "
              "'approach_type'");
  }
  try {
    // A missing source is refused as a TypeError, not as a ComponentConfigError.
    build_modality_converter({{"target_modality", "text"}});
    ADD_FAILURE();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "build_modality_converter() missing required argument: 'source_modality'");
  }
}

TEST(ConverterBuilder, RegistryHelpers) {
  // Null values are left out of the joined text. An empty list joins to the empty text.
  EXPECT_EQ(_enum_values({vexo::Value(), A::LM_BASED, A::ASR}), "lm_based, asr");
  EXPECT_EQ(_enum_values({}), "");
  // A registry entry that already holds a class resolves to that same object, with no catalogue
  // lookup.
  EXPECT_EQ(&_resolve_converter_class(&lm_based_image_to_caption_class()),
            &lm_based_image_to_caption_class());
  // This is a prefix test: every import path in the provider table must start with BASE_ATT_PATH.
  for (const auto& [path, _] : detail::PROVIDER_BY_CONVERTER_PATH()) {
    EXPECT_EQ(path.rfind(detail::BASE_ATT_PATH, 0), 0u) << path;
  }
}

// Each class's parameter table as its constructor declares it: name and
// whether it has a default, in declaration order.
TEST(ConverterCatalogTables, EveryEntryPublishesItsConstructorParameters) {
  using P = std::vector<std::pair<std::string, bool>>;
  const struct {
    std::string_view path;  // empty: an image class
    const ConverterClass* image;
    P params;
  } tables[] = {
      {{}, &lm_based_image_to_caption_class(), {{"lm_request_processor", false}, {"formatter", true}}},
      {{}, &lm_based_image_to_mermaid_class(), {{"lm_request_processor", false}}},
      {detail::PROSA_PATH, nullptr,
       {{"api_key", false}, {"base_url", true}, {"url", true}, {"model", true},
        {"polling_interval", true}, {"max_wait_time", true}}},
      {detail::GOOGLE_CLOUD_PATH, nullptr,
       {{"credentials_json", false}, {"bucket_name", false}, {"language_code", true},
        {"alternative_language_codes", true}, {"model", true}, {"timeout", true},
        {"proxy", true}}},
      {detail::SNOWFLAKE_PATH, nullptr,
       {{"session_config", true}, {"timestamp_granularity", true}, {"proxy", true},
        {"auto_cleanup_stage_file", true}}},
      {detail::QWEN_ASR_PATH, nullptr,
       {{"api_key", true}, {"model", true}, {"base_url", true}, {"prompt", true},
        {"align_text", true}, {"temperature", true}, {"max_tokens", true},
        {"timestamp_granularity", true}, {"segment_gap_threshold", true}, {"proxy", true},
        {"timeout", true}}},
      {detail::WHISPER_PATH, nullptr,
       {{"api_key", false}, {"model", true}, {"language", true}, {"prompt", true},
        {"temperature", true}, {"timestamp_granularity", true}, {"proxy", true},
        {"skip_conversion_for_formats", true}, {"base_url", true},
        {"merge_consecutive_duplicates", true}}},
      {detail::YOUTUBE_PATH, nullptr,
       {{"preferred_lang_ids", true}, {"allow_non_preferred_lang_ids", true},
        {"allow_auto_generated_transcripts", true}, {"proxy", true}, {"timeout", true}}},
      {detail::LM_BASED_PATH, nullptr, {{"lm_request_processor", false}, {"postprocessors", true}}},
      {detail::GEMINI_CLASS_PATH, nullptr,
       {{"api_key", true}, {"model", true}, {"prompt", true}, {"system_prompt", true},
        {"user_prompt", true}, {"max_retries", true}, {"timeout", true},
        {"postprocessors", true}, {"credentials_path", true}, {"credentials_info", true},
        {"project_id", true}, {"location", true}, {"lm_request_processor", true}}},
  };
  std::vector<std::string> absent;
  for (const auto& t : tables) {
    // Image classes are referenced directly. Engine classes are looked up by path, and an engine
    // missing from this build is noted and its table skipped.
    const ConverterClass* cls = t.image ? t.image : ConverterCatalog::instance().find(t.path);
    if (!cls) {
      absent.emplace_back(t.path.substr(t.path.rfind('.') + 1));
      continue;
    }
    P actual;
    // No parameter may be variadic. The keyword check does nothing for a constructor that accepts
    // any keyword, so this keeps every row above meaningful.
    for (const vexo::Param& p : cls->init_spec().params()) {
      EXPECT_FALSE(p.is_variadic()) << cls->name << " " << p.name;
      actual.emplace_back(p.name, p.has_default);
    }
    EXPECT_EQ(actual, t.params) << cls->name;
    // Only classes named "LMBased…" offer from_preset. This matches the fallback warning for the
    // ASR engine and the refusal of an explicit PRESET for Qwen.
    EXPECT_EQ(cls->has_from_preset(), cls->name.rfind("LMBased", 0) == 0) << cls->name;
  }
  // Tables that were present are still compared before the test reports the classes it could not
  // find.
  if (!absent.empty()) {
    std::string names;
    for (const auto& n : absent) names += " " + n;
    GTEST_SKIP() << "classes not part of this build:" << names;
  }
}

}  // namespace
}  // namespace vexo_multimodal::builder
