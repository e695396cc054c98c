/*
 * Base64 encoding and decoding, plus RS256 signing and key handling built on OpenSSL. Every key
 * operation goes through load_private_key, which reads a PEM key (asking for a pass phrase through
 * a callback) and returns it under a unique_ptr that frees it. Any OpenSSL failure involving the
 * key becomes a ValueError with one fixed message, and only a digest failure raises RuntimeError.
 * No state is kept between calls.
 */
#include "support/jwt/jwt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "support/errors/errors.h"

namespace vexo::jwt {
namespace {

// Shared by every key failure, so no message carries the key or the pass phrase.
constexpr const char* kUnusableKey = "The private key cannot be read or used for signing.";

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Appends the encoding of `data` to `out`. The reserve covers the padded size, e.g. 5 bytes ->
// (5+2)/3*4 = 8 chars. Whole 3-byte groups are written in place after one resize. A 5-byte input
// gives one group of 4 chars, then a 2-byte tail of 3 chars, then "=" when padding.
void encode(std::string& out, std::string_view data, const char* alphabet, bool pad) {
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  // Whole groups written in place; the tail below.
  const std::size_t groups = data.size() / 3;
  std::size_t at = out.size();
  out.resize(at + groups * 4);
  char* dst = out.data() + at;
  std::size_t i = 0;
  // Runs exactly `groups` times, since i+2 < size holds only while a full group remains.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *dst++ = alphabet[(v >> 18) & 63];
    *dst++ = alphabet[(v >> 12) & 63];
    *dst++ = alphabet[(v >> 6) & 63];
    *dst++ = alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Bytes missing from the tail count as zero bits; only the output chars they fully cover are
    // written.
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
}

constexpr const char* kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Hands OpenSSL the pass phrase (never its terminal prompt).
int passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user) {
  // `user` is the std::string that load_private_key passes in.
  const auto* pass = static_cast<const std::string*>(user);
  // Returning 0 reports no pass phrase. Both an empty phrase and one longer than OpenSSL's buffer
  // make an encrypted key fail to load rather than being truncated.
  if (pass->empty() || pass->size() > static_cast<std::size_t>(size)) return 0;
  // Copies without a terminator; OpenSSL uses the returned length.
  pass->copy(buffer, pass->size());
  return static_cast<int>(pass->size());
}

KeyPtr load_private_key(std::string_view pem, std::string_view passphrase) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  // Kept as an owned string because the callback can only receive it through a void pointer.
  std::string pass(passphrase);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &passphrase_callback, &pass) : nullptr,
             &EVP_PKEY_free);
  if (!key) {
    // Drops the queued OpenSSL errors so later OpenSSL calls on this thread do not see stale ones.
    ERR_clear_error();
    throw vexo::ValueError(kUnusableKey);
  }
  return key;
}

// Returns the raw digest bytes, not hex, ready for base64.
std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw vexo::RuntimeError("SHA-256 failed");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

std::string base64(std::string_view data) {
  std::string out;
  encode(out, data, kStandard, true);
  return out;
}

void append_base64(std::string& out, std::string_view data) { encode(out, data, kStandard, true); }

std::string base64url(std::string_view data) {
  std::string out;
  encode(out, data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
  return out;
}

// Gathers 6 bits per symbol and emits a byte whenever 8 or more are held. Leftover bits under 8
// are dropped, e.g. "TQ" gives 12 bits, which is one byte. '=' is skipped wherever it appears, and
// both alphabets may be mixed.
std::string base64_decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else throw vexo::ValueError("Invalid base64 text");
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Loads the key only to let failures throw; the key is freed at once.
void check_private_key(std::string_view pem, std::string_view passphrase) {
  load_private_key(pem, passphrase);
}

// The first EVP_DigestSign call, with a null buffer, yields the maximum length; the second writes
// the signature; the resize trims it to the real length.
std::string sign_rs256(std::string_view pem, std::string_view data, std::string_view passphrase) {
  KeyPtr key = load_private_key(pem, passphrase);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1) {
    throw vexo::ValueError(kUnusableKey);
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, in,
                     data.size()) != 1) {
    throw vexo::ValueError(kUnusableKey);
  }
  signature.resize(length);
  return signature;
}

std::string sign_rs256_jwt(std::string_view header_json, std::string_view claims_json,
                           std::string_view pem, std::string_view passphrase) {
  // The signature covers exactly these base64url bytes joined by '.', not the raw JSON.
  std::string signing_input = base64url(header_json) + "." + base64url(claims_json);
  return signing_input + "." + base64url(sign_rs256(pem, signing_input, passphrase));
}

std::string public_key_fingerprint(std::string_view pem, std::string_view passphrase) {
  KeyPtr key = load_private_key(pem, passphrase);
  // The first call, with a null output, only measures. The second writes and advances `out`, which
  // is why a separate pointer is passed.
  int length = i2d_PUBKEY(key.get(), nullptr);
  if (length <= 0) throw vexo::ValueError(kUnusableKey);
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_PUBKEY(key.get(), &out) != length) throw vexo::ValueError(kUnusableKey);
  // The fingerprint is the padded standard base64 of the SHA-256 of the public key's DER.
  return "SHA256:" + base64(sha256(der));
}

std::string pem_from_der_base64(std::string_view der_base64) {
  std::string der;
  try {
    der = base64_decode(der_base64);
  } catch (const vexo::ValueError&) {
    throw vexo::ValueError(kUnusableKey);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_AutoPrivateKey picks the DER key format itself.
  KeyPtr key(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(der.size())), &EVP_PKEY_free);
  if (!key) throw vexo::ValueError(kUnusableKey);
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With a null cipher and pass phrase, the PEM written is unencrypted PKCS#8.
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) != 1) {
    throw vexo::ValueError(kUnusableKey);
  }
  char* data = nullptr;
  // `data` points into the BIO's memory, so it is copied into the string before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace vexo::jwt
