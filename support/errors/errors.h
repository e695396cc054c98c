// The error root and the standard error kinds, below every other layer.
//
// Every error of this code base is a C++ exception whose one `std::exception`
// base is shared (virtual inheritance through `Exception`), so
// `catch (const std::exception&)` catches each error exactly once, and a class
// may combine a family of its own with a standard kind:
//
//   struct HttpTimeoutError : HttpError, vexo::TimeoutError { ... };
//   try { ... } catch (const vexo::OSError& e) { /* plain and family errors */ }
//
// The standard kinds are related as in Python: FileNotFoundError,
// PermissionError and TimeoutError are OSErrors, NotImplementedError is a
// RuntimeError, KeyError and IndexError are LookupErrors.
//
// This header needs only the standard library. The core library reaches the
// same types under its own names (`vexo_core::ValueError` is
// `vexo::ValueError`) through the core library's exceptions header.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vexo {

// Shared root of all errors: message text, a cause and a type name.
class Exception : public virtual std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // The class name as users know it ("ValueError", "MediaSourceNotFoundError").
  virtual std::string type_name() const = 0;
  // The error this one was raised from ("raise ... from ..."), or null.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  void set_cause(std::exception_ptr cause) { cause_ = std::move(cause); }

 protected:
  Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  void set_message(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// Declares a standard kind: `NAME(message)` with the given bases. The default
// constructor leaves the message alone, so that a class that adds the kind as
// a second base keeps the message its family constructor stored.
#define VEXO_STANDARD_ERROR(NAME, ...)                                           \
  class NAME : __VA_ARGS__ {                                                     \
   public:                                                                       \
    NAME() = default;                                                            \
    explicit NAME(std::string message) { set_message(std::move(message)); }      \
    std::string type_name() const override { return #NAME; }                     \
  }

VEXO_STANDARD_ERROR(ValueError, public virtual Exception);
VEXO_STANDARD_ERROR(TypeError, public virtual Exception);
VEXO_STANDARD_ERROR(LookupError, public virtual Exception);
VEXO_STANDARD_ERROR(KeyError, public LookupError);
VEXO_STANDARD_ERROR(IndexError, public LookupError);
VEXO_STANDARD_ERROR(RuntimeError, public virtual Exception);
VEXO_STANDARD_ERROR(NotImplementedError, public RuntimeError);
VEXO_STANDARD_ERROR(OSError, public virtual Exception);
VEXO_STANDARD_ERROR(FileNotFoundError, public OSError);
VEXO_STANDARD_ERROR(PermissionError, public OSError);
VEXO_STANDARD_ERROR(TimeoutError, public OSError);
VEXO_STANDARD_ERROR(ImportError, public virtual Exception);

// The std::exception held by `e`, or null for an empty pointer and for a
// non-std exception. The object lives as long as a pointer refers to it.
const std::exception* std_exception(const std::exception_ptr& e) noexcept;

// The short class name of any exception: type_name() for errors of this
// family, the demangled unqualified C++ name for foreign ones.
std::string exception_type_name(const std::exception& e);
// The same for an exception in flight; "UnknownError" for a non-std exception.
std::string exception_type_name(const std::exception_ptr& e);
// what() of the exception, or empty for a non-std exception.
std::string exception_message(const std::exception_ptr& e);

// Whether the exception is cancellation (asio's operation_aborted, or any
// std::system_error carrying ECANCELED). Every catch-all translation lets
// these pass untouched.
bool is_cancellation(const std::exception_ptr& e);

// Throws `error` with `cause` attached ("raise error from cause").
template <class E>
[[noreturn]] void raise_from(E error, std::exception_ptr cause) {
  error.set_cause(std::move(cause));
  throw error;
}

}  // namespace vexo
