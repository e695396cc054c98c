/*
 * Builds the language-model router from a preset and routes an attachment by asking a request
 * processor for a JSON answer. from_preset picks the model from the environment and builds a
 * request processor over the fixed prompts below. The constructor builds the route list once. Each
 * route() renders that list into the system prompt, attaches the image and maps the reply to a
 * known route or to the default.
 */
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"
#include "support/json_repair/json_repair.h"

namespace vexo_pipeline {
namespace {

// {routes} is filled from the "routes" variable that route() passes, holding route_list_.
constexpr const char* kSystemTemplate =
    "You sort images into routes. Look at the image and choose the one route it belongs to.\n"
    "Routes:\n{routes}\n"
    "Answer with JSON only, exactly {{\"route\": \"<route name>\"}}, using a route name from the "
    "list.";
constexpr const char* kUserTemplate = "Which route does this image belong to?";

std::set<std::string> route_names(const RouterPreset* preset) {
  std::set<std::string> out;
  if (preset)
    for (const RoutePreset& r : preset->routes) out.emplace(r.name);
  return out;
}

}  // namespace

std::shared_ptr<LMBasedRouter> LMBasedRouter::from_preset(std::string_view modality,
                                                          std::string_view preset_name) {
  const RouterPreset* preset = find_router_preset(modality, preset_name);
  if (!preset)
    throw vexo_core::ValueError("No language-model router preset '" + std::string(preset_name) +
                                "' for modality '" + std::string(modality) + "'.");
  // Read on every from_preset call. An unset or empty variable falls back to DEFAULT_MODEL_ID.
  const char* setting = std::getenv(MODEL_ID_SETTING);
  const std::string model_id = setting && *setting ? setting : std::string(DEFAULT_MODEL_ID);
  const vexo::Kwargs lmrp_kwargs{{"model_id", model_id},
                                 {"system_template", kSystemTemplate},
                                 {"user_template", kUserTemplate}};
  return std::make_shared<LMBasedRouter>(LMBasedRouterOptions{
      .preset = preset, .lm_request_processor = vexo_inference::build_lm_request_processor(lmrp_kwargs)});
}

LMBasedRouter::LMBasedRouter(LMBasedRouterOptions options)
    : BaseRouter(route_names(options.preset),
                 options.preset ? std::string(options.preset->default_route) : std::string()),
      preset_(options.preset),
      lmrp_(std::move(options.lm_request_processor)) {
  if (!preset_) throw vexo_core::ValueError("LMBasedRouter needs a preset.");
  if (!lmrp_) throw vexo_core::ValueError("LMBasedRouter needs a request processor.");
  // Example: routes "chart" and "table" give "- chart: A chart …\n- table: A table or
  // spreadsheet." once the trailing newline is popped.
  for (const RoutePreset& r : preset_->routes) {
    route_list_ += "- ";
    route_list_.append(r.name).append(": ").append(r.description).append("\n");
  }
  // The empty check keeps pop_back off a preset that has no routes.
  if (!route_list_.empty()) route_list_.pop_back();
}

asio::awaitable<std::string> LMBasedRouter::route(vexo_inference::AttachmentPtr attachment) {
  if (!attachment) throw vexo_core::ValueError("LMBasedRouter cannot route a null attachment.");
  vexo_inference::ProcessOptions options;
  // The attachment travels as extra content, not as a template variable.
  options.extra_contents.emplace_back(std::move(attachment));
  vexo::Map variables{{"routes", route_list_}};
  const vexo_inference::LMOutput out = co_await lmrp_->process(std::move(variables), std::move(options));
  // A reply without text gives the default route.
  if (out.text) {
    // The reply is read leniently. A result that is not a map, that lacks a string "route", or
    // that names a route outside the preset falls through to the default route.
    const vexo::Value answer = vexo::repair_json(*out.text);
    if (const vexo::Map* m = answer.if_map()) {
      const vexo::Value* r = m->find("route");
      if (r && r->is_string()) {
        const std::string& name = r->as_string();
        if (valid_routes().contains(name)) co_return name;
      }
    }
  }
  co_return default_route();
}

}  // namespace vexo_pipeline
