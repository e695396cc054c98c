#include "support/errors/errors.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace vexo {
namespace {

// "ns::Outer<int>::Inner<std::string>" -> "Inner": template argument lists
// are removed first (they may hold "::" themselves), then every qualifier.
// The wrapper that std::throw_with_nested throws is named by what it wraps.
std::string demangled_short_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> raw(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string full = (status == 0 && raw) ? raw.get() : type.name();
  constexpr std::string_view kNestedWrapper = "std::_Nested_exception<";
  if (full.starts_with(kNestedWrapper) && full.ends_with('>')) {
    full = full.substr(kNestedWrapper.size(), full.size() - kNestedWrapper.size() - 1);
  }
  std::string name;
  int depth = 0;
  for (char c : full) {
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      name += c;
    }
  }
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

const std::exception* std_exception(const std::exception_ptr& e) noexcept {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return &ex;
  } catch (...) {
    return nullptr;
  }
}

std::string exception_type_name(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->type_name();
  return demangled_short_name(typeid(e));
}

std::string exception_type_name(const std::exception_ptr& e) {
  if (!e) return "NoneType";
  const std::exception* ex = std_exception(e);
  return ex ? exception_type_name(*ex) : "UnknownError";
}

std::string exception_message(const std::exception_ptr& e) {
  const std::exception* ex = std_exception(e);
  return ex ? ex->what() : std::string();
}

bool is_cancellation(const std::exception_ptr& e) {
  const auto* error = dynamic_cast<const std::system_error*>(std_exception(e));
  if (!error) return false;
  if (error->code() == std::errc::operation_canceled) return true;
  // asio's own system category maps no condition onto its codes unless built
  // with std::error_code support, so its operation_aborted is told by name.
  return error->code().value() == ECANCELED &&
         std::string_view(error->code().category().name()) == "asio.system";
}

}  // namespace vexo
