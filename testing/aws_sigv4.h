// Verification of AWS Signature Version 4 for loopback fakes of AWS services:
// recomputes the signature of a received request with the secret that belongs
// to its access key, the way the service does.
//
//   SigV4Check check = verify_sigv4(req, [](std::string_view key_id) {
//     return key_id == "AKIDEXAMPLE" ? std::optional<std::string>("secret") : std::nullopt;
//   });
//   if (!check.valid) res.status = 403;
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace vexo::testing {

struct SigV4Check {
  bool valid = false;
  std::string error;  // why the check failed
  std::string access_key_id;
  std::string region;
  std::string service;
  std::vector<std::string> signed_headers;
};

using SecretLookup = std::function<std::optional<std::string>(std::string_view access_key_id)>;

SigV4Check verify_sigv4(const httplib::Request& request, const SecretLookup& secret_for);

}  // namespace vexo::testing
