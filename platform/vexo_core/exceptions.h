// The core error family, and the core library's names for the error root and
// the standard kinds.
//
// The root (`Exception`) and the standard kinds live in support/errors, below
// every layer; `vexo_core::ValueError` and `vexo::ValueError` are one type.
// BaseError, the root of the core family, adds a code, a message template and
// a diagnostic mapping. A class may combine the family with a standard kind:
//
//   struct MyConfigError : vexo_core::BaseError, vexo_core::ValueError { ... };
//   try { ... } catch (const vexo_core::ValueError& e) { /* plain and library */ }
//
// BaseError is not a ValueError.
#pragma once

#include <string>
#include <string_view>

#include "support/errors/errors.h"
#include "support/value/value.h"

namespace vexo_core {

// Diagnostic mapping carried by every BaseError.
using DebugInfo = vexo::Map;
using vexo::Kwargs;

// The root and the standard kinds are the support layer's own types, reached
// here under the core library's names (the same types, not copies).
using vexo::Exception;
using vexo::ValueError;
using vexo::TypeError;
using vexo::LookupError;
using vexo::KeyError;
using vexo::IndexError;
using vexo::RuntimeError;
using vexo::NotImplementedError;
using vexo::OSError;
using vexo::FileNotFoundError;
using vexo::PermissionError;
using vexo::TimeoutError;
using vexo::ImportError;

// Older spelling of the standard-kind declaration macro.
#define VEXO_CORE_STANDARD_ERROR VEXO_STANDARD_ERROR

// Root of the core error family. Code outside the family is "foreign".
class BaseError : public virtual Exception {
 public:
  // Stores `message`; the error's text (what()) is that message.
  explicit BaseError(std::string message = {}) { set_message(std::move(message)); }
  std::string type_name() const override { return "BaseError"; }
  // Stable code and message template of the class; empty where none is declared.
  virtual std::string_view code() const { return {}; }
  virtual std::string_view default_message() const { return {}; }

  // Mutable diagnostics of this instance.
  DebugInfo debug_info;
};

// Helpers over exceptions, from the support layer.
using vexo::exception_message;
using vexo::exception_type_name;
using vexo::is_cancellation;
using vexo::raise_from;
using vexo::std_exception;

}  // namespace vexo_core
