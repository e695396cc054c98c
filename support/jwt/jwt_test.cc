/*
 * Tests the JWT helpers against OpenSSL itself. It covers base64 in both alphabets, an RS256
 * signature checked with EVP_DigestVerify, the public-key fingerprint recomputed by hand over the
 * DER public key, and the errors raised for keys that cannot be used. Each RSA test makes a fresh
 * 2048-bit key and writes it as PEM, encrypted when a passphrase is given. That text is what the
 * functions under test receive.
 */
#include "support/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "support/errors/errors.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr new_key() { return KeyPtr(EVP_RSA_gen(2048), &EVP_PKEY_free); }

std::string to_pem(EVP_PKEY* key, const char* pass = nullptr) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With a passphrase the key is encrypted with AES-256-CBC; with none it is written as plain PEM.
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key, pass ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                nullptr, const_cast<char*>(pass));
  char* data = nullptr;
  // BIO_get_mem_data points data into the BIO's own buffer, so the string has to be built before
  // bio is freed when the function returns.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  struct Case {
    std::string raw, standard, url;
  } cases[] = {{"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
               {"\xfb\xff", "+/8=", "-_8"}};
  // The standard form pads to a multiple of four with '=', and the URL form has no padding.
  // base64_decode must take both, so it accepts either alphabet with or without padding.
  for (const auto& c : cases) {
    EXPECT_EQ(vexo::jwt::base64(c.raw), c.standard);
    EXPECT_EQ(vexo::jwt::base64url(c.raw), c.url);
    EXPECT_EQ(vexo::jwt::base64_decode(c.standard), c.raw);
    EXPECT_EQ(vexo::jwt::base64_decode(c.url), c.raw);
  }
  // A character outside both alphabets raises ValueError.
  EXPECT_THROW(vexo::jwt::base64_decode("ab*c"), vexo::ValueError);
}

TEST(Rs256, SignatureVerifiesWithThePublicKeyAndFingerprintIsOverTheSpki) {
  KeyPtr key = new_key();
  const std::string pem = to_pem(key.get(), "s3cret");
  const std::string jwt = vexo::jwt::sign_rs256_jwt(R"({"alg":"RS256"})", R"({"sub":"X"})", pem, "s3cret");
  // The signature is the text after the last dot. The signing input is everything before it, that
  // is, the header and payload exactly as sent.
  auto dot = jwt.rfind('.');
  std::string input = jwt.substr(0, dot);
  std::string signature = vexo::jwt::base64_decode(jwt.substr(dot + 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                             input.size()),
            1);

  unsigned char* der = nullptr;
  // i2d_PUBKEY gives the DER public key. The expected fingerprint is its SHA-256, in standard
  // base64 with padding, prefixed with "SHA256:".
  int n = i2d_PUBKEY(key.get(), &der);
  unsigned char digest[32];
  unsigned len = 0;
  EVP_Digest(der, static_cast<std::size_t>(n), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  const std::string expected = "SHA256:" + vexo::jwt::base64(std::string(reinterpret_cast<char*>(digest), len));
  EXPECT_EQ(vexo::jwt::public_key_fingerprint(pem, "s3cret"), expected);

  // The same key given as URL-safe base64 DER.
  unsigned char* pkcs8 = nullptr;
  // The private key's unencrypted DER, wrapped into PEM by pem_from_der_base64, needs no
  // passphrase and must give the same fingerprint.
  int m = i2d_PrivateKey(key.get(), &pkcs8);
  std::string der_b64 = vexo::jwt::base64url(std::string(reinterpret_cast<char*>(pkcs8), static_cast<std::size_t>(m)));
  OPENSSL_free(pkcs8);
  EXPECT_EQ(vexo::jwt::public_key_fingerprint(vexo::jwt::pem_from_der_base64(der_b64)), expected);
}

TEST(Rs256, UnusableKeysRaiseValueErrorWithoutTheKey) {
  KeyPtr key = new_key();
  const std::string pem = to_pem(key.get(), "right");
  // Three unusable inputs: text that is no key, the right PEM with a wrong passphrase, and the
  // encrypted PEM with no passphrase.
  for (auto [text, pass] : {std::pair<std::string, std::string>{"not a key", ""}, {pem, "wrong"}, {pem, ""}}) {
    try {
      vexo::jwt::sign_rs256(text, "data", pass);
      ADD_FAILURE() << "no error";
    } catch (const vexo::ValueError& e) {
      // The message must carry neither the passphrase nor any part of the PEM, whose armour line
      // holds "BEGIN".
      EXPECT_EQ(std::string(e.what()).find("right"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("BEGIN"), std::string::npos);
    }
  }
}

}  // namespace
