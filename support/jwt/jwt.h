// RS256 JSON Web Tokens and the key handling around them (OpenSSL): base64
// forms, signing with a PEM private key (optionally pass-phrase protected),
// and the SHA-256 fingerprint of a key's public half.
//
//   std::string jwt = vexo::jwt::sign_rs256_jwt(
//       R"({"alg":"RS256","typ":"JWT"})", R"({"iss":"me","exp":1700000060})", pem);
//   std::string fp = vexo::jwt::public_key_fingerprint(pem);  // "SHA256:<base64>"
//
// A key that cannot be read or used raises vexo::ValueError whose message
// names neither the key nor the pass phrase.
#pragma once

#include <string>
#include <string_view>

namespace vexo::jwt {

// Standard base64 with padding, and the URL-safe alphabet without padding.
std::string base64(std::string_view data);
// base64(data) appended to `out` (one buffer for a prefix and a large body).
void append_base64(std::string& out, std::string_view data);
std::string base64url(std::string_view data);
// Decodes standard or URL-safe base64, padded or not; white space is skipped.
// vexo::ValueError on any other character.
std::string base64_decode(std::string_view text);

// Throws vexo::ValueError unless the PEM private key can be read.
void check_private_key(std::string_view pem, std::string_view passphrase = {});

// The RSASSA-PKCS1-v1_5 SHA-256 signature of `data` with the PEM private key
// (PKCS#1 or PKCS#8, encrypted ones opened with `passphrase`).
std::string sign_rs256(std::string_view pem, std::string_view data, std::string_view passphrase = {});

// header.claims.signature, each part base64url-encoded; `header_json` and
// `claims_json` are JSON texts.
std::string sign_rs256_jwt(std::string_view header_json, std::string_view claims_json,
                           std::string_view pem, std::string_view passphrase = {});

// "SHA256:" + base64(SHA-256 of the DER SubjectPublicKeyInfo) of the key's
// public half.
std::string public_key_fingerprint(std::string_view pem, std::string_view passphrase = {});

// A PEM private key from base64 (standard or URL-safe) PKCS#8 DER.
std::string pem_from_der_base64(std::string_view der_base64);

}  // namespace vexo::jwt
