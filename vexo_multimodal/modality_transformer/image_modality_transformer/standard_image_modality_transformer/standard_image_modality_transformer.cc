/*
 * Implements the standard image transformer. A router picks a route for each image, and the route
 * mapping supplies the converter for that route. The constructor checks the router package,
 * requires a router, requires every valid route of the router to be mapped, and requires every
 * mapped converter to be non-null. `from_preset` and `from_config` build the router and mapping,
 * then go through that constructor. `_transform` takes its own options out of the kwargs and loads
 * and resizes the image on the worker pool. It then routes the image or uses the default route,
 * calls the chosen converter with the query and the remaining kwargs, and wraps the converter's
 * text result.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "vexo_multimodal/builder/helper/build_router.h"
#include "vexo_multimodal/builder/modality_converter_builder.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "vexo_multimodal/utils/image_utils.h"

namespace vexo_multimodal::modality_transformer {

namespace {

using namespace standard_image_modality_transformer;

// Created on first use and shared by every instance and by `from_config`.
const std::shared_ptr<vexo_core::Logger>& module_logger() {
  static const auto logger = vexo_core::LoggerManager().get_logger(LOGGER_NAME);
  return logger;
}

// {'a', 'b'}
std::string set_text(const std::vector<std::string>& names) {
  // Names are shown like a set, in the given order; for example, {"a", "b"} gives "{'a', 'b'}".
  std::string out = "{";
  // A size greater than 1 means an entry already follows the opening brace, so a separator is
  // needed.
  for (const std::string& name : names) out += (out.size() > 1 ? ", " : "") + vexo::repr(name);
  return out + "}";
}

struct TransformOptions {
  bool skip_routing = false;
  // When "min_image_size" is not given, these defaults apply.
  int min_width = DEFAULT_MIN_IMAGE_SIZE[0];
  int min_height = DEFAULT_MIN_IMAGE_SIZE[1];
};

int size_entry(const vexo::List& size, std::size_t index) {
  // A pair with one entry, such as [640], fails at index 1 with this message.
  if (index >= size.size()) throw vexo_core::IndexError("tuple index out of range");
  const vexo::Value& v = size[index];
  if (!v.is_int()) throw vexo_core::TypeError("min_image_size entries must be int, got " + v.type_name());
  // The resize takes int sides: a wider value would be narrowed into another.
  const std::int64_t entry = v.as_int();
  // For example, 2^31 is refused here instead of turning into a negative side.
  if (entry < std::numeric_limits<int>::min() || entry > std::numeric_limits<int>::max()) {
    throw vexo_core::ValueError(fmt::format("min_image_size entries must be from {} to {}, got {}",
                                            std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max(), entry));
  }
  return static_cast<int>(entry);
}

// Takes the transformer's own options out of `kwargs`; the rest is the
// converter's.
TransformOptions take_transform_options(vexo::Kwargs& kwargs) {
  TransformOptions options;
  // Any truthy value turns routing off.
  if (const vexo::Value* skip = kwargs.find("skip_routing")) {
    options.skip_routing = vexo::truthy(*skip);
    // Removed so that the converter never receives it.
    kwargs.erase("skip_routing");
  }
  if (const vexo::Value* size = kwargs.find("min_image_size")) {
    // Only a list is accepted. Entries after the first two are never read, so [640, 480, 1]
    // passes.
    if (!size->is_list())
      throw vexo_core::TypeError("min_image_size must be a (width, height) pair, got " +
                                 size->type_name());
    options.min_width = size_entry(size->as_list(), 0);
    options.min_height = size_entry(size->as_list(), 1);
    kwargs.erase("min_image_size");
  }
  return options;
}

// The attachment of the source (bytes, or a local path read here), enlarged
// to the minimum size when smaller. Blocking: runs on the worker pool.
vexo_inference::AttachmentPtr sized_attachment(const vexo::Value& source, int min_width,
                                               int min_height) {
  // Any source that is not bytes is read as a path. `transform` has already ruled out every type
  // but text and bytes.
  vexo_inference::AttachmentPtr attachment =
      source.is_bytes() ? vexo_inference::Attachment::from_bytes(source.as_bytes())
                        : vexo_inference::Attachment::from_path(source.as_string());
  return utils::resize_attachment(attachment, min_width, min_height);
}

RouterPtr required_router(RouterPtr router) {
  // Refused before route validation, which would otherwise call a method on a null router.
  if (!router) throw vexo_core::ValueError("StandardImageModalityTransformer needs a router.");
  return router;
}

}  // namespace

// The comma operator runs the package check before the router check. Members are initialized in
// declaration order, so `route_mapping` can be validated only if `router` is declared before it
// and already set.
StandardImageModalityTransformer::StandardImageModalityTransformer(RouterPtr router_,
                                                                   RouteMapping route_mapping_)
    : router((vexo_core::check_optional_packages("vexo_pipeline", {.extras = "router"}),
              required_router(std::move(router_)))),
      route_mapping(_validate_routes(route_mapping_)),
      _logger(module_logger()) {
  // Runs after the missing-route check. Routes the router does not know are allowed, but their
  // converters must not be null.
  for (const auto& [route, converter] : route_mapping) {
    if (!converter) {
      throw vexo_core::ValueError("StandardImageModalityTransformer needs a converter for route " +
                                  vexo::repr(route) + ".");
    }
  }
}

// Returns its argument, so it can initialize the member directly.
const RouteMapping& StandardImageModalityTransformer::_validate_routes(
    const RouteMapping& mapping) const {
  std::vector<std::string> missing;
  for (const auto& route : router->valid_routes()) {
    // Missing routes are listed in the order of the router's `valid_routes`.
    if (!mapping.contains(route)) missing.emplace_back(route);
  }
  if (!missing.empty()) throw vexo_core::ValueError("Missing routes: " + set_text(missing));
  return mapping;
}

std::shared_ptr<StandardImageModalityTransformer> StandardImageModalityTransformer::from_preset(
    const std::string& preset_name, const vexo::Kwargs& kwargs) {
  // Preset errors, including ImportError, arise here, before construction.
  PresetComponents preset = get_preset(preset_name, kwargs);
  return std::make_shared<StandardImageModalityTransformer>(std::move(preset.router),
                                                            std::move(preset.route_mapping));
}

// `kwargs` is not used.
std::shared_ptr<StandardImageModalityTransformer> StandardImageModalityTransformer::from_config(
    const std::optional<ConverterConfigMap>& converter_config,
    const std::optional<RouterConfig>& router_config, const vexo::Kwargs& /*kwargs*/) {
  const auto& logger = module_logger();
  // Each config falls back to its default when not given, logging an info record.
  const RouterConfig router_cfg =
      detail::given_or_default(router_config, *logger, "Router config", &get_default_router_config);
  const ConverterConfigMap converter_cfg = detail::given_or_default(
      converter_config, *logger, "Converter config", &get_default_converter_config);
  // A router config without a route mapping falls back to the default mapping, even when the
  // config itself was given.
  RouteNameMapping names = router_cfg.route_mapping;
  if (names.empty()) {
    logger->info("Route mapping is not defined, will use default config");
    names = get_default_route_mapping();
  }

  vexo::records::Dict<ConverterPtr> converters;
  // Every configured converter is built, including ones that no route names, and null fields are
  // left out of each dump.
  for (const auto& [name, config] : converter_cfg)
    converters.set(name, builder::build_modality_converter(config.model_dump({.exclude_none = true})));

  std::vector<std::string> missing;
  std::set<std::string_view> seen;
  // `seen` lists each missing name once. For example, routes "a"→"x" and "b"→"x", with no "x"
  // configured, give "Missing converters: {'x'}".
  for (const auto& [route, converter_name] : names) {
    if (!converters.contains(converter_name) && seen.insert(converter_name).second)
      missing.push_back(converter_name);
  }
  // Raised before the router is built.
  if (!missing.empty()) throw vexo_core::ValueError("Missing converters: " + set_text(missing));

  RouteMapping mapping;
  // The check above guarantees that `find` succeeds for every name.
  for (const auto& [route, converter_name] : names) mapping.set(route, *converters.find(converter_name));
  // The router is built last. The constructor then checks that its valid routes are all in
  // `mapping`.
  RouterPtr built_router = builder::build_router(router_cfg);
  return std::make_shared<StandardImageModalityTransformer>(std::move(built_router), std::move(mapping));
}

asio::awaitable<TransformResult> StandardImageModalityTransformer::_transform(vexo::Value source,
                                                                              vexo::Value query,
                                                                              vexo::Kwargs kwargs) {
  // The transformer's own options are removed, so `kwargs` keeps only the converter's keywords.
  const TransformOptions options = take_transform_options(kwargs);
  // Reading and resizing the image block, so they run on the worker pool instead of the
  // coroutine's thread.
  auto prepare = vexo_core::asyncify(&sized_attachment);
  auto pending = prepare(source, options.min_width, options.min_height);
  const vexo_inference::AttachmentPtr attachment = co_await std::move(pending);

  std::string route;
  if (options.skip_routing) {
    // With routing skipped, the image is never sent to the router.
    route = router->default_route();
    _logger->info("Skipping routing, using default route: " + route);
  } else {
    route = co_await router->route(attachment);
    _logger->info("Selected route: " + route);
  }
  const ConverterPtr* converter = route_mapping.find(route);
  // A route with no mapping, such as a default route that is not mapped, raises KeyError with the
  // quoted route.
  if (!converter) throw vexo_core::KeyError(vexo::repr(route));

  // A "query" key among the leftover kwargs is refused only here, after the image was loaded and
  // routed.
  vexo::Kwargs converter_options = detail::converter_options(std::move(query), std::move(kwargs));
  // The converter receives the resized attachment's data, not the original source value.
  vexo::Value image(attachment->data);
  const schema::TextResult text_result =
      co_await (*converter)->convert(std::move(image), std::move(converter_options));
  // The chosen route is recorded in the result, and a Mermaid result's captions name it.
  co_return detail::to_transform_result(text_result, std::move(route));
}

}  // namespace vexo_multimodal::modality_transformer
