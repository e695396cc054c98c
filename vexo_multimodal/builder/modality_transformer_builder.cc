/*
 * Resolves a source modality, target modality and transformer type against a three-level static
 * registry, then hands the configurations to the matching class's from_config.
 * build_modality_transformer logs a summary line first and then walks the registry one level at a
 * time with find_entry. When a level has no match it throws a ValueError listing that level's
 * registered keys, so nothing is built for an unknown combination. The generic type receives only
 * the converter configuration, with a warning if a router configuration was passed; the standard
 * type receives both configurations and the keywords. The logger and the registry are
 * function-local statics, created on first use.
 */
#include "vexo_multimodal/builder/modality_transformer_builder.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "vexo_multimodal/utils/safe_logger.h"

namespace vexo_multimodal::builder {

namespace {

using modality_transformer::GenericImageModalityTransformer;
using modality_transformer::StandardImageModalityTransformer;

// Created on the first call and shared by every later call; the language makes this static
// initialisation thread-safe.
const std::shared_ptr<utils::SafeLogger>& logger() {
  static const auto log = utils::get_safe_logger(detail::LOGGER_NAME_TRANSFORMER_BUILDER);
  return log;
}

// "[<Modality.IMAGE: 'image'>, ...]" of the entries' keys.
template <class Entries, class Key>
std::string key_list(const Entries& entries, Key key) {
  // Keys are collected in registry order, so for image → text the message lists standard before
  // generic.
  std::vector<vexo::StrEnumMember> keys;
  for (const auto& entry : entries) keys.push_back(key(entry));
  return vexo::strenum_list_repr(keys);
}

// A linear search that returns a pointer to the first entry whose key equals text, or null. The
// cast gives the null return the same pointer type as &entry, so auto can deduce one return type.
// Keys are compared with plain text, so "image" and Modality::IMAGE find the same entry.
template <class Entries, class Key>
const auto* find_entry(const Entries& entries, Key key, const std::string& text) {
  for (const auto& entry : entries)
    if (key(entry) == text) return &entry;
  return static_cast<const typename Entries::value_type*>(nullptr);
}

// What the log line shows of the configurations: the router preset and the
// converter names, never their values.
vexo::Value router_summary(const std::optional<RouterConfig>& config) {
  return config ? vexo::Value(config->preset) : vexo::Value();
}
vexo::Value converter_summary(const std::optional<ConverterConfigMap>& config) {
  if (!config) return {};
  vexo::List names;
  // Only the map's keys are collected. With the tests' single mermaid entry, this logs as
  // ['mermaid'].
  for (const auto& [name, entry] : *config) names.emplace_back(name);
  return names;
}

}  // namespace

const std::vector<TransformerSourceEntry>& MODALITY_TRANSFORMER_REGISTRY() {
  // The nesting runs source → target → type → class, the same order the builder searches. The
  // generic lambda discards the router configuration and the keywords, so
  // GenericImageModalityTransformer never receives them, even when it is called directly through
  // the registry.
  static const std::vector<TransformerSourceEntry> registry{
      {Modality::IMAGE,
       {{Modality::TEXT,
         {{ModalityTransformerType::STANDARD,
           {"StandardImageModalityTransformer",
            [](const std::optional<ConverterConfigMap>& converter_config,
               const std::optional<RouterConfig>& router_config,
               const vexo::Kwargs& kwargs) -> TransformerPtr {
              return StandardImageModalityTransformer::from_config(converter_config, router_config,
                                                                   kwargs);
            }}},
          {ModalityTransformerType::GENERIC,
           {"GenericImageModalityTransformer",
            [](const std::optional<ConverterConfigMap>& converter_config,
               const std::optional<RouterConfig>&, const vexo::Kwargs&) -> TransformerPtr {
              return GenericImageModalityTransformer::from_config(converter_config);
            }}}}}}}};
  return registry;
}

TransformerPtr build_modality_transformer(const EnumArgument& source_modality,
                                          const EnumArgument& target_modality,
                                          const EnumArgument& transformer_type,
                                          const std::optional<RouterConfig>& router_config,
                                          const std::optional<ConverterConfigMap>& converter_config,
                                          const vexo::Kwargs& kwargs) {
  // This is logged before any lookup, so a call that later throws for an unregistered combination
  // has still written this line.
  logger()->info("Building modality transformer with router config: %s and converter config: %s",
                 router_summary(router_config), converter_summary(converter_config));
  const auto& registry = MODALITY_TRANSFORMER_REGISTRY();
  const auto source_key = [](const TransformerSourceEntry& e) { return e.source; };
  const auto target_key = [](const TransformerTargetEntry& e) { return e.target; };
  const auto type_key = [](const TransformerTypeEntry& e) { return e.type; };

  // Each level is searched only inside the entry found at the level above. An unknown source is
  // therefore the error reported even when the target and type are unknown too.
  const auto* source = find_entry(registry, source_key, source_modality.text());
  if (!source)
    throw vexo_core::ValueError("Unsupported source modality: " + source_modality.text() +
                                ". Supported: " + key_list(registry, source_key));
  // Used by the two later messages, for example "image → audio".
  const std::string arrow = source_modality.text() + " \u2192 " + target_modality.text();
  const auto* target = find_entry(source->targets, target_key, target_modality.text());
  if (!target)
    throw vexo_core::ValueError("Cannot convert " + arrow +
                                ". Supported targets: " + key_list(source->targets, target_key));
  const auto* type = find_entry(target->types, type_key, transformer_type.text());
  if (!type)
    throw vexo_core::ValueError("Unsupported strategy '" + transformer_type.text() + "' for " +
                                arrow + ". Available: " + key_list(target->types, type_key));

  // The branch is chosen by text, so the member and the string "generic" both take it. The warning
  // uses repr(), so the two read differently: the member form versus 'generic'. Keywords are
  // dropped here without any warning.
  if (transformer_type.text() == ModalityTransformerType::GENERIC) {
    if (router_config)
      logger()->warning(
          "router_config is not supported for transformer_type=" + transformer_type.repr() +
          " and will be ignored.");
    return type->transformer.from_config(converter_config, std::nullopt, {});
  }
  // The only other registered type, standard, receives all three arguments unchanged.
  return type->transformer.from_config(converter_config, router_config, kwargs);
}

}  // namespace vexo_multimodal::builder
