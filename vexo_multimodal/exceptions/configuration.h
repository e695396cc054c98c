// Component configuration errors: an invalid or missing option of a component,
// and a model whose weights could not be prepared.
//
//   throw ComponentConfigError({.component = "Audio transcription",
//                               .parameter = "model_name",
//                               .next_step = "Configure a supported model name and try again."});
//   throw ComponentModelError({.model = "ppocrv6_small", .failure = "integrity"});
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/vexo_core/exceptions.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/exceptions/validation.h"

namespace vexo_multimodal::exceptions {

// An invalid or missing option of a component. Its diagnostics carry
// "component" and "parameter" (replacing the caller's entries of those names).
class ComponentConfigError : public ComponentError, public vexo_core::ValueError {
 public:
  using Options = ConfigErrorOptions;
  static constexpr ErrorClassInfo kClassInfo{"ComponentConfigError", "VEXO-MM-INVALID-CONFIG",
                                             "{component} needs a valid {parameter}. {next_step}"};

  explicit ComponentConfigError(const Options& options)
      : ComponentConfigError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(ComponentConfigError, ComponentError)

  // An error of class `Self` (this class or a subclass constructible from
  // Options) describing the first issue of `error`; returned, not raised, and
  // without a cause: the caller raises it from `error`.
  template <class Self = ComponentConfigError>
  static Self from_validation_error(const vexo::records::ValidationError& error,
                                    FromValidationErrorOptions options) {
    static_assert(std::is_base_of_v<ComponentConfigError, Self>);
    return Self(detail::config_error_options(error, std::move(options)));
  }

 protected:
  ComponentConfigError(const ErrorClassInfo& info, const Options& options)
      : ComponentError(info, detail::config_message_values(options),
                        detail::config_debug_info(options)) {}
};

// One row of the model preparation failures.
struct ModelFailure {
  std::string_view kind;
  std::string_view problem;
  std::string_view next_step;
};

// Obtaining or preparing the weights of a model failed.
class ComponentModelError : public ComponentError, public vexo_core::RuntimeError {
 public:
  struct Options {
    std::string model{};    // a safe identifier, [A-Za-z0-9_.-]{1,64}, no directory path
    std::string failure{};  // a kind of FAILURES
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr ErrorClassInfo kClassInfo{
      "ComponentModelError", "VEXO-MM-COMPONENT-MODEL",
      "The {model} model could not be prepared: {problem}. {next_step}"};
  static constexpr std::array<ModelFailure, 6> FAILURES{{
      {"download", "its weights could not be downloaded",
       "Check the model source and network, then retry."},
      {"cache", "its weights could not be written to the cache",
       "Check cache permissions and free space, then retry."},
      {"lock", "the model cache remained locked",
       "Wait for the other download to finish, then retry."},
      {"size_limit", "its weights exceed the allowed download size",
       "Choose a smaller model or ask the application owner to raise the download limit."},
      {"integrity", "its weights failed integrity verification",
       "Retry the download; if it repeats, ask the application owner to verify the model "
       "artifact."},
      {"local_file", "its local weights file is missing or unreadable",
       "Provide a readable model file or select a built-in model."},
  }};

  // Throws vexo_core::ValueError for an unsafe model identifier, then for an
  // unknown failure kind. Diagnostics get "component" "model weights" and
  // "stage" "configure"; the model identifier is not added to them.
  explicit ComponentModelError(const Options& options)
      : ComponentModelError(kClassInfo, FAILURES, options) {}
  VEXO_MM_CONCRETE_ERROR(ComponentModelError, ComponentError)

 protected:
  // For subclasses with a failure table of their own.
  ComponentModelError(const ErrorClassInfo& info, std::span<const ModelFailure> failures,
                      const Options& options);
};

}  // namespace vexo_multimodal::exceptions
