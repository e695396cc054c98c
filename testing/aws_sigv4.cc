/*
 * Checks an AWS Signature Version 4 Authorization header on a request received by a cpp-httplib
 * server by rebuilding the canonical request, the string to sign and the signing key, then
 * comparing hex signatures. verify_sigv4 parses the header's Credential, SignedHeaders and
 * Signature fields, checks the payload hash and asks the caller's lookup for the secret. It stops
 * at the first failure, with a message in SigV4Check::error. The helpers before it do the hashing,
 * the HMAC, the hex encoding and the canonical forms of header values and the query string.
 */
#include "testing/aws_sigv4.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace vexo::testing {
namespace {

// Lowercase hex, two digits per byte, high nibble first.
std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  return hex(digest, n);
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  // Raw bytes, not hex: each HMAC in the key chain takes the previous raw result as its key.
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Trims and collapses runs of blanks, as canonical header values require.
std::string canonical_value(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank only marks that one space is owed before the next character, and only once
      // something was written, so leading and trailing blanks vanish; e.g. "  a \t b " becomes "a
      // b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    // Every separator yields a field, so "" gives one empty string and "a;;b" gives three.
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string canonical_query(std::string_view query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& part : split(query, '&')) {
    auto eq = part.find('=');
    // A part without '=' gets an empty value; keys and values are kept as they arrive, without
    // re-encoding.
    pairs.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
  }
  // Pairs sort by key, then by value; e.g. "b=2&a=1&a" becomes "a=&a=1&b=2".
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

}  // namespace

SigV4Check verify_sigv4(const httplib::Request& request, const SecretLookup& secret_for) {
  SigV4Check check;
  const std::string auth = request.get_header_value("Authorization");
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (auth.rfind(prefix, 0) != 0) {
    check.error = "no AWS4-HMAC-SHA256 authorization";
    return check;
  }
  std::map<std::string, std::string> fields;
  for (auto part : split(auth.substr(prefix.size()), ',')) {
    // Trims the blank after each comma, so keys such as "SignedHeaders" match exactly.
    part = canonical_value(part);
    auto eq = part.find('=');
    if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
  }
  // Credential must have five parts: key id, date, region, service and "aws4_request"; the date,
  // scope[1], is used only in the string to sign and the key.
  auto scope = split(fields["Credential"], '/');
  if (scope.size() != 5 || scope[4] != "aws4_request") {
    check.error = "malformed credential scope";
    return check;
  }
  check.access_key_id = scope[0];
  check.region = scope[2];
  check.service = scope[3];
  // The order of the signed headers is kept, and the canonical headers below follow it.
  check.signed_headers = split(fields["SignedHeaders"], ';');

  const std::string amz_date = request.get_header_value("x-amz-date");
  const std::string payload_hash = request.get_header_value("x-amz-content-sha256");
  if (payload_hash.empty()) {
    check.error = "no x-amz-content-sha256";
    return check;
  }
  // UNSIGNED-PAYLOAD skips the body check; any other value must equal the lowercase hex SHA-256 of
  // the body.
  if (payload_hash != "UNSIGNED-PAYLOAD" && payload_hash != sha256_hex(request.body)) {
    check.error = "x-amz-content-sha256 does not match the body";
    return check;
  }
  // access_key_id, region and service stay filled in when this or a later check fails.
  auto secret = secret_for(check.access_key_id);
  if (!secret) {
    check.error = "unknown access key";
    return check;
  }

  std::string target = request.target;
  auto q = target.find('?');
  // The path is used as received, without normalizing or re-encoding.
  std::string path = target.substr(0, q);
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);

  std::ostringstream canonical;
  canonical << request.method << '\n' << path << '\n' << canonical_query(query) << '\n';
  for (const auto& name : check.signed_headers) {
    std::string values;
    // Repeated headers of one name are joined with commas in the order received.
    auto range = request.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (!values.empty()) values.push_back(',');
      values += canonical_value(it->second);
    }
    canonical << lower(name) << ':' << values << '\n';
  }
  // A blank line ends the headers, followed by the SignedHeaders field as received and the payload
  // hash as the header states it.
  canonical << '\n' << fields["SignedHeaders"] << '\n' << payload_hash;

  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope[1] + "/" +
                                     scope[2] + "/" + scope[3] + "/aws4_request\n" +
                                     sha256_hex(canonical.str());
  // The signing key chains HMACs over date, region, service and "aws4_request", seeded with "AWS4"
  // followed by the secret.
  std::string key = hmac("AWS4" + *secret, scope[1]);
  key = hmac(key, scope[2]);
  key = hmac(key, scope[3]);
  key = hmac(key, "aws4_request");
  std::string expected = hmac(key, string_to_sign);
  if (hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()) !=
      fields["Signature"]) {
    check.error = "signature mismatch";
    return check;
  }
  check.valid = true;
  return check;
}

}  // namespace vexo::testing
