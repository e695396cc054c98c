// Runs an example program the way scripts/demo does, in a clean environment:
// the given variables removed, then the given ones set.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/process/process.h"

namespace examples_testing {

using Variables = std::vector<std::pair<std::string, std::string>>;

inline vexo::process::Result run_program(const std::string& program, std::vector<std::string> args,
                                         std::initializer_list<const char*> unset,
                                         const Variables& variables = {}) {
  vexo::process::Environment env = vexo::process::current_environment();
  for (const char* name : unset) vexo::process::unset_variable(env, name);
  for (const auto& [name, value] : variables) vexo::process::set_variable(env, name, value);
  args.insert(args.begin(), program);
  return vexo::process::run({.argv = std::move(args), .environment = std::move(env)});
}

}  // namespace examples_testing
