/*
 * Gives an exception a short type name and a message, and tests it for cancellation. The first
 * form works on a live exception, the others on a std::exception_ptr. Family types report their
 * own type_name(); other std exceptions get their demangled class name. Pointer forms rethrow the
 * payload to inspect it, and answer fixed values for a null pointer or a payload that is not a
 * std::exception.
 */
#include "platform/vexo_core/exceptions.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace vexo_core {
namespace {

std::string demangled_short_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a buffer allocated with malloc, so std::free releases it; a non-zero
  // status keeps the mangled name.
  std::unique_ptr<char, void (*)(void*)> raw(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && raw) ? raw.get() : type.name();
  // Drop template arguments, then every namespace qualifier.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  // Example: "std::out_of_range" has no template arguments and becomes "out_of_range".
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

std::string exception_type_name(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->type_name();
  return demangled_short_name(typeid(e));
}

std::string exception_type_name(const std::exception_ptr& e) {
  if (!e) return "NoneType";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return exception_type_name(ex);
  } catch (...) {
    return "UnknownError";
  }
}

std::string exception_message(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return {};
  }
}

bool is_cancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& ex) {
    // Comparing with a std::errc value matches any code equivalent to that portable condition, so
    // ECANCELED in the system category counts too.
    return ex.code() == std::errc::operation_canceled;
  } catch (...) {
    return false;
  }
}

}  // namespace vexo_core
