// The language-model router: one request per input asks a multimodal model
// which of the preset's routes the attached image belongs to, showing it each
// route name with its one-line description; the model answers
// {"route": "<name>"} (read leniently, fences and prose around it allowed).
// An answer naming no known route gives the default route.
//
//   auto router = vexo_pipeline::LMBasedRouter::from_preset("image", "domain_specific");
//   std::string route = co_await router->route(image);   // "diagram", ...
//
// The model is the setting VEXO_LM_ROUTER_MODEL_ID (read by from_preset),
// "google/gemini-2.5-flash" when unset; its credentials and endpoint come from
// the invoker's own settings (GOOGLE_API_KEY, OPENAI_API_KEY, a base URL in
// the model id). Building sends nothing. The request processor's errors pass
// unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_pipeline/router/base_router.h"
#include "platform/vexo_pipeline/router/presets.h"

namespace vexo_pipeline {

struct LMBasedRouterOptions {
  const RouterPreset* preset = nullptr;
  // Rendered with the variable "routes" (the route list); the image follows
  // the user prompt.
  vexo_inference::LMRequestProcessorPtr lm_request_processor{};
};

class LMBasedRouter : public BaseRouter {
 public:
  static constexpr std::string_view DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
  static constexpr const char* MODEL_ID_SETTING = "VEXO_LM_ROUTER_MODEL_ID";

  // The router of a preset (presets.h) over a request processor built from
  // the model setting and this router's prompts. Throws
  // vexo_core::ValueError for an unknown preset; the request processor
  // builder's errors pass unchanged.
  static std::shared_ptr<LMBasedRouter> from_preset(std::string_view modality,
                                                    std::string_view preset_name);

  // Throws vexo_core::ValueError for a null preset or request processor.
  explicit LMBasedRouter(LMBasedRouterOptions options);

  asio::awaitable<std::string> route(vexo_inference::AttachmentPtr attachment) override;

  const RouterPreset& preset() const { return *preset_; }
  const vexo_inference::LMRequestProcessorPtr& lm_request_processor() const { return lmrp_; }
  // The route list shown to the model: one "- name: description" line each.
  const std::string& route_list() const { return route_list_; }

 private:
  const RouterPreset* preset_;
  vexo_inference::LMRequestProcessorPtr lmrp_;
  std::string route_list_;
};

}  // namespace vexo_pipeline
