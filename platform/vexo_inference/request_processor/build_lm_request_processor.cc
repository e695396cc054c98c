/*
 * Builds an LMRequestProcessor from one keyword map. Invoker keywords go to build_lm_invoker,
 * template keywords go to PromptBuilder, and output_parser_type picks the parser. The parser name
 * and the presence of a template are checked before the invoker is built.
 */
#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "platform/vexo_inference/utils/kwargs.h"

namespace vexo_inference {

std::shared_ptr<LMRequestProcessor> build_lm_request_processor(const vexo::Kwargs& kwargs) {
  constexpr std::string_view kCallee = "build_lm_request_processor";
  check_kwargs(kCallee, kwargs,
               {"model_id", "credentials", "config", "system_template", "user_template",
                "key_defaults", "output_parser_type"});
  vexo::Kwargs invoker_kwargs, builder_kwargs;
  // "model_id", "credentials" and "config" go to the invoker. Every other accepted keyword except
  // output_parser_type goes to the prompt builder.
  for (const auto& [key, value] : kwargs) {
    if (key == "model_id" || key == "credentials" || key == "config")
      invoker_kwargs.set(key, value);
    else if (key != "output_parser_type")
      builder_kwargs.set(key, value);
  }
  // A missing parser type means "none". Names are matched exactly, so "JSON" is rejected.
  const auto parser_name = kwarg_text(kCallee, kwargs, "output_parser_type").value_or("none");
  OutputParser parser;
  if (parser_name == "none")
    parser = OutputParser::kNone;
  else if (parser_name == "json")
    parser = OutputParser::kJson;
  else
    throw vexo_core::ValueError("Unsupported output_parser_type '" + parser_name +
                                "': use 'none' or 'json'.");

  // The builder is made first, so template errors surface before the invoker's own build errors.
  auto builder = std::make_shared<PromptBuilder>(builder_kwargs);
  if (builder->system_template().empty() && builder->user_template().empty())
    throw vexo_core::ValueError(
        "build_lm_request_processor needs a prompt template: give system_template or "
        "user_template.");
  return std::make_shared<LMRequestProcessor>(std::move(builder), build_lm_invoker(invoker_kwargs),
                                              parser);
}

}  // namespace vexo_inference
