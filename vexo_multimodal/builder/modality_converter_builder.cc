/*
 * Builds modality converters from a nested table: source modality, then target, then task, then
 * approach, leading to a converter class or a dotted class path. build_modality_converter walks
 * that table and picks a build strategy. For audio-to-text transcripts it first resolves legacy
 * approaches and chooses a provider-specific class path from the model ID, the legacy provider or
 * a default, and adapts the keywords to that model ID. It then checks the keywords against the
 * converter's constructor parameters and builds from a config. The keyword overload pulls the
 * named arguments out of one merged keyword map and passes the rest on as converter options.
 */
#include "vexo_multimodal/builder/modality_converter_builder.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <tuple>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/build_extras.h"
#include "support/pytext/pytext.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/utils/safe_logger.h"

namespace vexo_multimodal::builder {

namespace {

using A = ModalityConverterApproach;
using S = ModalityConverterBuildStrategy;
using vexo_inference::ModelId;

constexpr std::string_view AUDIO = "audio";
constexpr std::string_view MODEL_ID_FORMAT_NEXT_STEP =
    "Use the provider/model format, such as openai/whisper-1.";
constexpr std::string_view MODEL_ID_PROVIDER_NEXT_STEP =
    "Use a model ID from a supported transcription provider, such as openai/whisper-1.";

// Function-local static, created on first call and shared by all later messages.
const std::shared_ptr<utils::SafeLogger>& logger() {
  static const auto log = utils::get_safe_logger(detail::LOGGER_NAME_BUILDER);
  return log;
}

// False for any value that is not text, so null or a number never matches.
bool is_text(const vexo::Value& v, std::string_view text) {
  const std::string* s = v.if_string();
  return s && *s == text;
}

// The text form of a value, as messages insert it.
std::string text_of(const vexo::Value& v) {
  if (const std::string* s = v.if_string()) return *s;
  return vexo::str(v);
}

// Matches a row's enum field against text only; a key that is not text finds no row.
template <class Row, class Key>
const Row* find_row(const std::vector<Row>& rows, const vexo::Value& key, Key Row::*field) {
  const std::string* text = key.if_string();
  if (!text) return nullptr;
  for (const Row& row : rows) {
    if (row.*field == *text) return &row;
  }
  return nullptr;
}

// A null approach matches only the entry with no approach, which is the AUTO task's. A text
// approach matches an entry by its value.
const ApproachEntry* find_approach(const TaskEntry& task, const vexo::Value& approach) {
  for (const ApproachEntry& entry : task.approaches) {
    if (approach.is_null() ? !entry.approach : (entry.approach && is_text(approach, entry.approach->value()))) {
      return &entry;
    }
  }
  return nullptr;
}

// Keeps table order; _enum_values drops nulls and joins the rest with ", ".
template <class Row, class Key>
std::string list_of(const std::vector<Row>& rows, Key Row::*field) {
  std::vector<vexo::Value> items;
  for (const Row& row : rows) items.emplace_back(row.*field);
  return _enum_values(items);
}

// The AUTO task's entry without an approach turns into a null, which the listing skips.
std::string approach_list(const TaskEntry& task) {
  std::vector<vexo::Value> items;
  for (const ApproachEntry& entry : task.approaches) {
    items.push_back(entry.approach ? vexo::Value(*entry.approach) : vexo::Value());
  }
  return _enum_values(items);
}

const std::string_view* provider_path(const OrderedTable<std::string_view, std::string_view>& table,
                                      std::string_view provider) {
  for (const auto& [key, path] : table) {
    if (key == provider) return &path;
  }
  return nullptr;
}

// Keys are sorted and `leave_out` is dropped, e.g. the LM table lists only "gemini" once "default"
// is left out.
std::string sorted_keys(const OrderedTable<std::string_view, std::string_view>& table,
                        std::string_view leave_out = {}) {
  std::vector<std::string_view> keys;
  for (const auto& [key, _] : table) {
    if (key != leave_out) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (std::string_view k : keys) out += (out.empty() ? "" : ", ") + std::string(k);
  return out;
}

// The first of the candidates that is neither none nor empty.
std::string first_provider(const std::optional<std::string>& inferred,
                           const std::optional<std::string>& legacy, std::string_view fallback) {
  // An empty text counts as absent, e.g. inferred "" and legacy "whisper" give "whisper".
  if (inferred && !inferred->empty()) return *inferred;
  if (legacy && !legacy->empty()) return *legacy;
  return std::string(fallback);
}

// Reverse lookup for messages, e.g. LM_BASED_PATH gives "LM-based"; an unknown path gives the
// fallback.
std::string path_label(std::string_view path, std::string_view fallback) {
  for (const auto& [known, label] : detail::PROVIDER_BY_CONVERTER_PATH()) {
    if (known == path) return std::string(label);
  }
  return std::string(fallback);
}

}  // namespace

// --- tables -------------------------------------------------------------------

const ModalityConverterRegistry& MODALITY_CONVERTER_REGISTRY() {
  using T = ModalityConverterTask;
  // Built once on first call. For transcripts, canonical and legacy approaches are both listed so
  // that find_approach accepts either. The path actually used for a transcript comes from
  // _resolve_transcript_converter_class_ref, not from these entries.
  static const ModalityConverterRegistry registry{
      {Modality::IMAGE,
       {{Modality::TEXT,
         {{T::CAPTIONING, {{A::LM_BASED, &lm_based_image_to_caption_class()}}},
          {T::MERMAID, {{A::LM_BASED, &lm_based_image_to_mermaid_class()}}},
          {T::AUTO, {{std::nullopt, &lm_based_image_to_caption_class()}}}}}}},
      {Modality::AUDIO,
       {{Modality::TEXT,
         {{T::TRANSCRIPT,
           {{A::LM_BASED, detail::LM_BASED_PATH},
            {A::ASR, detail::QWEN_ASR_PATH},
            {A::TRANSCRIPT_FETCH, detail::YOUTUBE_PATH},
            {A::QWEN, detail::QWEN_ASR_PATH},
            {A::GEMINI, detail::GEMINI_CLASS_PATH},
            {A::GOOGLE_CLOUD, detail::GOOGLE_CLOUD_PATH},
            {A::WHISPER, detail::WHISPER_PATH},
            {A::PROSA, detail::PROSA_PATH},
            {A::YOUTUBE, detail::YOUTUBE_PATH},
            {A::SNOWFLAKE, detail::SNOWFLAKE_PATH}}},
          {T::AUTO, {{std::nullopt, detail::QWEN_ASR_PATH}}}}}}}};
  return registry;
}

// Provider key to converter class path for the asr approach; the keys are matched exactly after a
// provider is chosen.
const OrderedTable<std::string_view, std::string_view>& ASR_TRANSCRIPT_PROVIDER_REGISTRY() {
  static const OrderedTable<std::string_view, std::string_view> table{
      {"whisper", detail::WHISPER_PATH},
      {"prosa", detail::PROSA_PATH},
      {"qwen", detail::QWEN_ASR_PATH},
      {"google_cloud", detail::GOOGLE_CLOUD_PATH},
      {"snowflake", detail::SNOWFLAKE_PATH}};
  return table;
}

// Both keys lead to the same LM-based converter; "default" is the fallback and is left out of
// error listings.
const OrderedTable<std::string_view, std::string_view>& LM_TRANSCRIPT_PROVIDER_REGISTRY() {
  static const OrderedTable<std::string_view, std::string_view> table{
      {"default", detail::LM_BASED_PATH}, {"gemini", detail::LM_BASED_PATH}};
  return table;
}

const OrderedTable<std::string_view, std::string_view>& TRANSCRIPT_FETCH_PROVIDER_REGISTRY() {
  static const OrderedTable<std::string_view, std::string_view> table{
      {"youtube", detail::YOUTUBE_PATH}};
  return table;
}

// Labels used only in messages, keyed by converter path.
const OrderedTable<std::string_view, std::string_view>& detail::PROVIDER_BY_CONVERTER_PATH() {
  static const OrderedTable<std::string_view, std::string_view> table{
      {QWEN_ASR_PATH, "qwen"},          {WHISPER_PATH, "whisper"},     {PROSA_PATH, "prosa"},
      {GOOGLE_CLOUD_PATH, "google_cloud"}, {SNOWFLAKE_PATH, "snowflake"}, {LM_BASED_PATH, "LM-based"},
      {GEMINI_CLASS_PATH, "gemini"},    {YOUTUBE_PATH, "youtube"}};
  return table;
}

const std::string& detail::TRANSCRIBER_UNAVAILABLE_NEXT_STEP() {
  // Built on first use and reused for every unavailable-transcriber error.
  static const std::string text =
      vexo_core::build_hint(vexo_core::AUDIO_EXTRA) + ", or select a model ID from another provider.";
  return text;
}

// --- resolution -----------------------------------------------------------------

const ConverterClass& _resolve_converter_class(const ConverterRef& converter_ref) {
  // A class pointer is checked by require_converter_class with "unknown" as the modality.
  if (const auto* cls = std::get_if<const ConverterClass*>(&converter_ref))
    return detail::require_converter_class(*cls, "unknown");
  const std::string_view path = std::get<std::string_view>(converter_ref);
  // A path the catalog knows resolves directly; any other path is treated as a converter missing
  // from this build.
  if (const ConverterClass* cls = ConverterCatalog::instance().find(path)) return *cls;
  // The class name is the text after the last dot, e.g. "x.y.Cls" gives "Cls", or the whole path
  // if it has no dot.
  const std::size_t dot = path.rfind('.');
  const std::string_view class_name =
      dot == std::string_view::npos ? path : path.substr(dot + 1);
  const std::exception_ptr failure = std::make_exception_ptr(vexo_core::ImportError(
      std::string(class_name) + " is not in this build. " +
      vexo_core::build_hint(vexo_core::AUDIO_EXTRA) + "."));
  // The backend label comes from the known path when there is one, e.g. "whisper transcriber".
  // Otherwise the bare class name is used.
  exceptions::MediaBackendUnavailableError error(
      {.backend = path_label(path, class_name) + " transcriber",
       .next_step = detail::TRANSCRIBER_UNAVAILABLE_NEXT_STEP(),
       .debug_info = exceptions::exception_debug_info(failure, _build_debug_info(AUDIO))});
  // The ImportError is kept as the cause so the chain shows why the class was unavailable.
  error.set_cause(failure);
  throw error;
}

// Null items are skipped without leaving a separator, e.g. [null, "asr", "lm_based"] gives "asr,
// lm_based".
std::string _enum_values(const std::vector<vexo::Value>& items) {
  std::string out;
  bool first = true;
  for (const vexo::Value& item : items) {
    if (item.is_null()) continue;
    out += (first ? "" : ", ") + text_of(item);
    first = false;
  }
  return out;
}

// --- transcript selection -------------------------------------------------------

bool _uses_gemini_kwargs_contract(const vexo::Kwargs& kwargs) {
  // True as soon as any Gemini-specific keyword is present.
  return std::any_of(std::begin(detail::GEMINI_KWARGS_KEYS), std::end(detail::GEMINI_KWARGS_KEYS),
                     [&](std::string_view key) { return kwargs.contains(key); });
}

// Chooses the converter class path for a transcript. A truthy model_id is parsed, and its provider
// is inferred under configuration_errors for "model_id". An inferred provider that conflicts with
// the legacy one is refused. The provider is then looked up in the resolved approach's table.
std::string_view _resolve_transcript_converter_class_ref(
    const vexo::Value& approach_type, const vexo::Value& resolved_approach,
    const std::optional<std::string>& legacy_provider, const vexo::Value& model_id,
    const vexo::Kwargs& kwargs) {
  std::optional<std::string> inferred;
  if (vexo::truthy(model_id)) {
    const ModelId parsed = configuration_errors("model_id", MODEL_ID_FORMAT_NEXT_STEP, AUDIO,
                                                [&] { return _coerce_model_id(model_id); });
    inferred = configuration_errors(
        "model_id", MODEL_ID_PROVIDER_NEXT_STEP, AUDIO, [&]() -> std::optional<std::string> {
          // If determine_transcript_provider rejects the model ID, hyphens become underscores and
          // the result is accepted when any provider table has it. For example, "google-cloud"
          // becomes "google_cloud", which the ASR table has. Otherwise the original error is
          // rethrown.
          try {
            return determine_transcript_provider(parsed);
          } catch (const vexo_core::ValueError&) {
            std::string normalised = parsed.provider;
            std::replace(normalised.begin(), normalised.end(), '-', '_');
            for (const auto* table :
                 {&ASR_TRANSCRIPT_PROVIDER_REGISTRY(), &LM_TRANSCRIPT_PROVIDER_REGISTRY(),
                  &TRANSCRIPT_FETCH_PROVIDER_REGISTRY()}) {
              if (provider_path(*table, normalised)) return normalised;
            }
            throw;
          }
        });
  }
  // Only a legacy approach carries a provider here. For example, approach "whisper" with a model
  // ID inferred as "qwen" is refused, while canonical "asr" accepts any inferred provider.
  if (inferred && legacy_provider && *inferred != *legacy_provider) {
    throw build_configuration_error(
        "model_id",
        "The model ID provider '" + *inferred + "' does not match the '" + text_of(approach_type) +
            "' approach. Use a canonical approach (lm_based, asr, or transcript_fetch) with this "
            "model ID, or a model ID whose provider matches the approach.",
        AUDIO);
  }
  // Candidates are tried in order: inferred provider, then legacy provider, then the default. A
  // provider missing from the table raises an error that lists the table's sorted keys.
  auto pick = [&](const OrderedTable<std::string_view, std::string_view>& table,
                  std::string_view fallback, std::string_view label,
                  std::string_view leave_out = {}) {
    const std::string provider = first_provider(inferred, legacy_provider, fallback);
    if (const std::string_view* path = provider_path(table, provider)) return *path;
    throw build_configuration_error("model_id",
                                    "The " + std::string(label) + " approach does not offer provider '" +
                                        provider + "'. Use a model ID from one of: " +
                                        sorted_keys(table, leave_out) + ".",
                                    AUDIO);
  };
  // For example, approach "asr" without a model ID falls back to "qwen", and approach "whisper"
  // uses its legacy provider "whisper".
  if (is_text(resolved_approach, A::ASR.value())) {
    return pick(ASR_TRANSCRIPT_PROVIDER_REGISTRY(), DEFAULT_ASR_PROVIDER, "ASR");
  }
  if (is_text(resolved_approach, A::TRANSCRIPT_FETCH.value())) {
    return pick(TRANSCRIPT_FETCH_PROVIDER_REGISTRY(), DEFAULT_TRANSCRIPT_FETCH_PROVIDER,
                "transcript-fetch");
  }
  if (is_text(resolved_approach, A::LM_BASED.value())) {
    const vexo::Value* lmrp = kwargs.find(LMRP_CONFIG_KEY);
    // Legacy "gemini" always uses the Gemini class. Canonical lm_based uses it only when there is
    // no model ID, a Gemini keyword is present and lmrp_config is absent or falsy.
    if (is_text(approach_type, A::GEMINI.value()) ||
        (model_id.is_null() && _uses_gemini_kwargs_contract(kwargs) && !(lmrp && vexo::truthy(*lmrp)))) {
      return detail::GEMINI_CLASS_PATH;
    }
    // Otherwise the LM table decides; "default" is the fallback but is not offered in the error
    // listing.
    return pick(LM_TRANSCRIPT_PROVIDER_REGISTRY(), DEFAULT_LM_PROVIDER, "LM-based",
                DEFAULT_LM_PROVIDER);
  }
  // Reached for any resolved approach outside the three canonical ones.
  throw build_configuration_error("approach_type", "Use one of: lm_based, asr, transcript_fetch.",
                                  AUDIO);
}

std::pair<std::optional<std::string>, vexo::Kwargs> _prepare_audio_transcript_kwargs(
    const vexo::Value& model_id, const std::optional<std::string>& preset,
    const vexo::Kwargs& kwargs, const vexo::Value& resolved_approach) {
  // `raw` is the model ID exactly as given when it is text, otherwise the parsed ID's text form.
  const ModelId parsed = _coerce_model_id(model_id);
  const std::string raw = model_id.is_string() ? model_id.as_string() : parsed.to_string();
  vexo::Kwargs build_kwargs = kwargs;
  // For lm_based, model and credential options move into lm_invoker_kwargs, and a missing preset
  // becomes "default".
  if (is_text(resolved_approach, A::LM_BASED.value())) {
    std::optional<std::string> build_preset = preset ? preset : std::optional<std::string>("default");
    vexo::Kwargs invoker;
    if (const vexo::Value* given = build_kwargs.find("lm_invoker_kwargs");
        given && vexo::truthy(*given)) {
      // A falsy lm_invoker_kwargs is treated as empty; a truthy non-mapping is a TypeError.
      if (!given->is_map()) {
        throw vexo_core::TypeError("lm_invoker_kwargs must be a dict, got " + given->type_name());
      }
      invoker = given->as_map();
    }
    build_kwargs.erase("lm_invoker_kwargs");
    if (!invoker.contains("model_id")) invoker.set("model_id", raw);
    // Null api_key and credentials are dropped rather than moved. An entry already inside
    // lm_invoker_kwargs wins over the top-level one, which is removed either way.
    for (std::string_view key : {"api_key", "credentials"}) {
      const vexo::Value* value = build_kwargs.find(key);
      if (!value) continue;
      if (!value->is_null() && !invoker.contains(key)) invoker.set(key, *value);
      build_kwargs.erase(key);
    }
    // These are moved even when null. As above, a value already in the invoker options wins.
    for (std::string_view key : {"credentials_path", "project_id", "location"}) {
      const vexo::Value* value = build_kwargs.find(key);
      if (!value) continue;
      if (!invoker.contains(key)) invoker.set(key, *value);
      build_kwargs.erase(key);
    }
    build_kwargs.set("lm_invoker_kwargs", vexo::Value(std::move(invoker)));
    return {std::move(build_preset), std::move(build_kwargs)};
  }
  // Other approaches get the model name and base URL from the parsed ID, but only when the caller
  // did not pass them and the parts are non-empty.
  if (!build_kwargs.contains("model") && parsed.name && !parsed.name->empty()) {
    build_kwargs.set("model", *parsed.name);
  }
  if (!build_kwargs.contains("base_url") && parsed.path && !parsed.path->empty()) {
    build_kwargs.set("base_url", *parsed.path);
  }
  return {preset, std::move(build_kwargs)};
}

std::pair<ModalityConverterBuildStrategy, std::optional<std::string>>
_determine_transcript_build_strategy(const std::optional<std::string>& preset,
                                     std::string_view converter_class_ref,
                                     const vexo::Kwargs& kwargs) {
  // A truthy lmrp_config always means the LMRP strategy, and any preset is dropped.
  if (const vexo::Value* lmrp = kwargs.find(LMRP_CONFIG_KEY); lmrp && vexo::truthy(*lmrp)) {
    return {S::LMRP, std::nullopt};
  }
  // A non-blank preset selects PRESET only if the class has from_preset. Resolving the class here
  // can raise the unavailable-transcriber error. Without from_preset the code warns and falls back
  // to KWARGS.
  if (preset && !vexo::pytext::is_blank(*preset)) {
    const ConverterClass& cls = _resolve_converter_class(converter_class_ref);
    if (cls.has_from_preset()) return {S::PRESET, preset};
    logger()->warning(
        "Preset '%s' was provided for %s, but from_preset is not implemented. Falling back to "
        "kwargs construction.",
        *preset, cls.name);
  }
  return {S::KWARGS, std::nullopt};
}

// --- keyword check --------------------------------------------------------------

void _validate_kwargs_against_init(const ConverterClass& converter_class,
                                   const vexo::Kwargs& kwargs, const vexo::Value& strategy,
                                   std::string_view modality) {
  // Only the LMRP and KWARGS strategies are checked; a PRESET build or a constructor taking any
  // keyword skips the check.
  const bool lmrp = is_text(strategy, S::LMRP.value());
  if (!lmrp && !is_text(strategy, S::KWARGS.value())) return;
  const vexo::KwargsSpec& spec = detail::require_converter_class(&converter_class, modality).init_spec();
  if (spec.accepts_any_keyword()) return;
  const std::vector<std::string> accepted = spec.named_parameters();
  auto is_accepted = [&](std::string_view name) {
    return std::find(accepted.begin(), accepted.end(), name) != accepted.end();
  };
  std::vector<std::string> supplied;
  // With LMRP, lmrp_config itself is not a constructor argument and is counted as
  // lm_request_processor instead.
  for (const auto& [key, _] : kwargs) {
    if (!(lmrp && key == LMRP_CONFIG_KEY)) supplied.push_back(key);
  }
  if (lmrp) {
    if (!is_accepted("lm_request_processor")) {
      throw build_configuration_error(
          "lmrp_config",
          "This converter does not use an LM request processor, so pass its own arguments "
          "instead of lmrp_config, or choose the lm_based approach.",
          modality);
    }
    supplied.emplace_back("lm_request_processor");
  }
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  std::vector<std::string> invalid;
  for (const std::string& name : supplied) {
    if (!is_accepted(name)) invalid.push_back(name);
  }
  // Unsupported names are reported before missing ones, both sorted. For example, supplying
  // {model, foo} against [model, base_url] gives "Remove the unsupported argument(s) foo. Accepted
  // arguments: base_url, model."
  if (!invalid.empty()) {
    std::sort(invalid.begin(), invalid.end());
    std::vector<std::string> all = accepted;
    std::sort(all.begin(), all.end());
    throw build_configuration_error(detail::CONVERTER_ARGUMENTS_PARAMETER,
                                    "Remove the unsupported argument(s) " + joined(invalid) +
                                        ". Accepted arguments: " + joined(all) + ".",
                                    modality);
  }
  std::vector<std::string> missing;
  for (const vexo::Param& p : spec.params()) {
    // Variadic parameters and those with defaults are never required.
    if (p.is_variadic() || p.has_default) continue;
    if (std::find(supplied.begin(), supplied.end(), p.name) == supplied.end()) {
      missing.push_back(p.name);
    }
  }
  if (!missing.empty()) {
    // A single missing argument is reported under its own name, several under the generic
    // converter-arguments parameter.
    throw build_configuration_error(
        missing.size() == 1 ? missing.front() : std::string(detail::CONVERTER_ARGUMENTS_PARAMETER),
        "Pass the missing required argument(s): " + joined(missing) + ".", modality);
  }
}

// --- the builder ----------------------------------------------------------------

ConverterPtr build_modality_converter(const vexo::Value& source_modality,
                                      const vexo::Value& target_modality,
                                      const vexo::Value& task_type,
                                      const vexo::Value& approach_type,
                                      const std::optional<std::string>& preset,
                                      const vexo::Value& model_id, const vexo::Value& strategy_arg,
                                      const vexo::Kwargs& kwargs_arg) {
  // The source modality's text form labels every configuration error below.
  const std::string modality = text_of(source_modality);
  vexo::Kwargs kwargs = kwargs_arg;
  vexo::Value strategy = strategy_arg;
  const ModalityConverterRegistry& registry = MODALITY_CONVERTER_REGISTRY();

  // Each level is looked up in turn, and each miss lists the choices at that level only.
  const SourceEntry* source = find_row(registry, source_modality, &SourceEntry::source);
  if (!source) {
    throw build_configuration_error(
        "source_modality", "Use one of: " + list_of(registry, &SourceEntry::source) + ".",
        modality);
  }
  const TargetEntry* target = find_row(source->targets, target_modality, &TargetEntry::target);
  if (!target) {
    throw build_configuration_error("target_modality",
                                    "Converting from " + modality + " supports these targets: " +
                                        list_of(source->targets, &TargetEntry::target) + ".",
                                    modality);
  }
  const TaskEntry* task = find_row(target->tasks, task_type, &TaskEntry::task);
  if (!task) {
    throw build_configuration_error("task_type",
                                    "Converting " + modality + " to " + text_of(target_modality) +
                                        " supports these tasks: " +
                                        list_of(target->tasks, &TaskEntry::task) + ".",
                                    modality);
  }

  // The preset actually used; the branches below may drop it or replace it.
  std::optional<std::string> build_preset = preset;
  const bool is_audio_transcript = source->source == Modality::AUDIO &&
                                   target->target == Modality::TEXT &&
                                   task->task == ModalityConverterTask::TRANSCRIPT;
  ConverterRef converter_ref;
  // AUTO takes no approach and uses the task's single entry without an approach. The preset
  // survives only if the strategy ends up as PRESET.
  if (task->task == ModalityConverterTask::AUTO) {
    if (!approach_type.is_null()) {
      throw build_configuration_error(
          "approach_type", "Omit approach_type when task_type is AUTO, or choose a specific task.",
          modality);
    }
    converter_ref = find_approach(*task, vexo::Value())->converter;
    if (strategy.is_null()) strategy = determine_build_strategy(preset, kwargs);
    if (!is_text(strategy, S::PRESET.value())) build_preset.reset();
  } else {
    const std::string task_text = text_of(task_type);
    if (approach_type.is_null()) {
      throw build_configuration_error(
          "approach_type",
          "Choose an approach for the " + task_text + " task: " + approach_list(*task) + ".",
          modality);
    }
    const ApproachEntry* approach = find_approach(*task, approach_type);
    if (!approach) {
      throw build_configuration_error(
          "approach_type",
          "The " + task_text + " task supports these approaches: " + approach_list(*task) + ".",
          modality);
    }
    // Tasks other than audio transcripts use the table's converter as it stands.
    if (!is_audio_transcript) {
      converter_ref = approach->converter;
      if (strategy.is_null()) strategy = determine_build_strategy(preset, kwargs);
    } else {
      // An empty identifier would only fail later, outside any error scope.
      if (is_text(model_id, "")) {
        throw build_configuration_error("model_id", MODEL_ID_FORMAT_NEXT_STEP, modality);
      }
      // No provider is passed, so legacy_provider is the one the legacy approach implies, or none
      // for a canonical one.
      const auto [resolved_approach, legacy_provider] = resolve_transcript_approach(approach_type);
      const std::string_view path = _resolve_transcript_converter_class_ref(
          approach_type, resolved_approach, legacy_provider, model_id, kwargs);
      converter_ref = path;
      // The preset is dropped unless the strategy is null or PRESET. Explicit KWARGS and LMRP
      // strategies ignore it.
      build_preset.reset();
      if (strategy.is_null() || is_text(strategy, S::PRESET.value())) {
        build_preset = preset;
        // With a model ID, the keywords are adapted to it. For lm_based this also makes the preset
        // "default" when none was given.
        if (!model_id.is_null()) {
          std::tie(build_preset, kwargs) =
              _prepare_audio_transcript_kwargs(model_id, preset, kwargs, resolved_approach);
        }
      } else if (is_text(strategy, S::KWARGS.value()) &&
                 !is_text(resolved_approach, A::LM_BASED.value()) && !model_id.is_null()) {
        kwargs = _prepare_audio_transcript_kwargs(model_id, preset, kwargs, resolved_approach).second;
      }
      // A strategy left open is chosen now from the possibly adapted preset and keywords. For
      // example, approach "whisper" with no preset, model ID or lmrp_config builds the whisper
      // path with KWARGS.
      if (strategy.is_null()) {
        const auto [chosen, chosen_preset] =
            _determine_transcript_build_strategy(build_preset, path, kwargs);
        strategy = chosen;
        build_preset = chosen_preset;
      } else if (is_text(strategy, S::PRESET.value()) &&
                 !_resolve_converter_class(path).has_from_preset()) {
        throw build_configuration_error(
            "strategy",
            "The " + path_label(path, "selected") +
                " transcriber does not support presets, so use the KWARGS strategy or omit "
                "strategy.",
            modality);
      }
    }
  }

  // Resolving here can also raise the unavailable-transcriber error for a path missing from this
  // build.
  const ConverterClass& converter_class = _resolve_converter_class(converter_ref);
  _validate_kwargs_against_init(converter_class, kwargs, strategy, modality);
  const ConverterBuildConfig config = build_config_from_params(strategy, build_preset, kwargs, modality);
  return build(config, converter_class);
}

ConverterPtr build_modality_converter(const vexo::Kwargs& arguments, const vexo::Kwargs& more) {
  constexpr std::string_view callee = "build_modality_converter";
  // The two keyword maps are combined through merge_keywords before any named argument is taken
  // out.
  vexo::Kwargs kwargs = vexo::merge_keywords(callee, arguments, more);
  // Removes each named argument it takes, so whatever remains is passed on as converter keywords.
  auto take = [&](std::string_view name, vexo::Value fallback, bool required) {
    vexo::Value* given = kwargs.find(name);
    if (!given) {
      if (required) {
        throw vexo_core::TypeError(std::string(callee) + "() missing required argument: '" +
                                   std::string(name) + "'");
      }
      return fallback;
    }
    vexo::Value value = std::move(*given);
    kwargs.erase(name);
    return value;
  };
  const vexo::Value source = take("source_modality", {}, true);
  const vexo::Value target = take("target_modality", {}, true);
  // task_type defaults to AUTO; approach, preset, model ID and strategy default to null.
  const vexo::Value task = take("task_type", ModalityConverterTask::AUTO, false);
  const vexo::Value approach = take("approach_type", {}, false);
  const vexo::Value preset = take("preset", {}, false);
  const vexo::Value model_id = take("model_id", {}, false);
  const vexo::Value strategy = take("strategy", {}, false);
  // The preset must be text or null; any other type is a TypeError before anything is looked up.
  if (!preset.is_null() && !preset.is_string()) {
    throw vexo_core::TypeError(std::string(callee) +
                               "() argument 'preset' must be str or None, not " +
                               preset.type_name());
  }
  const std::optional<std::string> preset_text =
      preset.is_null() ? std::nullopt : std::optional<std::string>(preset.as_string());
  return build_modality_converter(source, target, task, approach, preset_text, model_id, strategy,
                                  kwargs);
}

}  // namespace vexo_multimodal::builder
