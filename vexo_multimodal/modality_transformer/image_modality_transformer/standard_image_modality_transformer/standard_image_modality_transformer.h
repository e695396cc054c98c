// The router-based image transformer: enlarges an image below a minimum
// size (utils::resize_attachment, whose cover scaling stops a thin image's
// long side at utils::MAX_COVER_SIDE), asks a router which route the image
// belongs to (or takes the router's default route), runs the converter of
// that route and returns a TransformResult naming the route.
//
//   auto transformer = StandardImageModalityTransformer::from_config();   // semantic router,
//                                                                         // captioning + mermaid
//   TransformResult r = co_await transformer->transform(vexo::Bytes(png), "What is shown?");
//   r.route;      // "chart"
//   r.captions;   // the captions ({"Picture of diagram"} for a Mermaid route)
//   co_await transformer->transform("/data/flow.png", {}, {{"skip_routing", true},
//                                                         {"min_image_size", vexo::List{256, 64}}});
//
// The source is bytes or a local file path (no URL is fetched here); the
// converter always receives the (possibly enlarged) image bytes, and `query`
// goes to the converter, never to the router. Transform options:
// "skip_routing" (truthy: the router's default route, the router is not
// asked) and "min_image_size" ([width, height], default [128, 128]); every
// other option goes to the converter's `convert`. Reading, decoding and
// enlarging run on the worker pool, never on the caller's loop.
//
// Errors pass unchanged: the router library missing from this build
// (vexo_core::ImportError naming -DVEXO_WITH_ROUTER=ON), "Missing routes: {...}"
// and "Missing converters: {...}" (plain vexo_core::ValueError), the
// converter and router builders' errors, an unreadable path, undecodable
// bytes (image_codec::ImageCodecError), a route without a converter
// (vexo_core::KeyError 'route', no converter run), the router's and the
// converter's errors, and "Unsupported result tag for caption extraction:
// '<tag>'" after the conversion. One instance is not meant to serve
// concurrent transforms (its converters keep per-call state).
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/vexo_core/utils/logger.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"
#include "vexo_multimodal/modality_transformer/schema/router_config.h"

namespace vexo_multimodal::modality_transformer {

namespace standard_image_modality_transformer {
// The minimum image size, (width, height) in pixels.
inline constexpr std::array<int, 2> DEFAULT_MIN_IMAGE_SIZE{128, 128};
inline constexpr const char* LOGGER_NAME =
    "vexo_multimodal.modality_transformer.image_modality_transformer."
    "standard_image_modality_transformer.standard_image_modality_transformer";
}  // namespace standard_image_modality_transformer

class StandardImageModalityTransformer : public ImageModalityTransformer {
 public:
  // Needs the router library; every route the router can return must be
  // mapped (more routes are allowed). `route_mapping` is kept as given. A
  // null router, or a null converter for any route, is refused with
  // vexo_core::ValueError (after the missing routes are reported).
  StandardImageModalityTransformer(RouterPtr router, RouteMapping route_mapping);

  // The router and the route mapping of get_preset(preset_name, kwargs).
  static std::shared_ptr<StandardImageModalityTransformer> from_preset(
      const std::string& preset_name, const vexo::Kwargs& kwargs = {});

  // Builds every converter of `converter_config` (default: "captioning" and
  // "mermaid") with build_modality_converter, maps the routes of
  // `router_config` (default: the semantic router; an empty route mapping
  // takes the default mapping) to them, and builds the router with
  // build_router. `kwargs` are accepted so that every transformer builds
  // alike, and not read.
  static std::shared_ptr<StandardImageModalityTransformer> from_config(
      const std::optional<ConverterConfigMap>& converter_config = std::nullopt,
      const std::optional<RouterConfig>& router_config = std::nullopt,
      const vexo::Kwargs& kwargs = {});

  // `route_mapping` itself when it maps every route of the router; otherwise
  // vexo_core::ValueError "Missing routes: {'a', 'b'}".
  const RouteMapping& _validate_routes(const RouteMapping& route_mapping) const;

  const RouterPtr router;
  const RouteMapping route_mapping;

 protected:
  asio::awaitable<TransformResult> _transform(vexo::Value source, vexo::Value query,
                                              vexo::Kwargs kwargs) override;

  std::shared_ptr<vexo_core::Logger> _logger;
};

}  // namespace vexo_multimodal::modality_transformer
