/*
 * Uploads one local file to a stage's S3 bucket or GCS location, as the service's PUT reply
 * describes, and returns a one-entry PutResult. Bytes flow through a chain of pull streams:
 * FileStream reads the file, GzipStream may compress it, and EncryptStream may AES-CBC encrypt it
 * under a fresh random file key. The chain is built twice. A first pass yields the SHA-256 digest
 * and length of the possibly compressed bytes, and a second one, opened by the body callback on
 * its first read, feeds the storage request. When encrypting, the file key is wrapped under the
 * stage's master key and travels, with the IV and a material description, as object metadata.
 */
#include "support/snowflake/stage_upload.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/http/http.h"
#include "support/jwt/jwt.h"
#include "support/media_download/media_download.h"
#include "support/s3/s3.h"

namespace vexo::snowflake::detail {
namespace {

using json = nlohmann::json;
// Chunk size of every read in the chain and of the digest pass (64 KiB).
constexpr std::size_t kBlock = 64 * 1024;

// A byte stream read piece by piece.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `size` bytes into `out`; 0 at the end.
  virtual std::size_t read(char* out, std::size_t size) = 0;
};

// A regular local file, opened through the one opener of caller paths (a NUL
// in the path refused, no wait on a FIFO): it is read twice, for its digest
// and for the body, so a pipe or a device cannot be staged.
class FileStream : public Stream {
 public:
  explicit FileStream(const std::string& path) {
    // Anything but a regular file is refused here, because upload_file opens the path twice and
    // needs the same bytes both times.
    if (!vexo::media_download::open_local_file(path, file_).ok() || !S_ISREG(file_.status().st_mode)) {
      throw SqlError("The local file of the PUT cannot be opened");
    }
  }
  std::size_t read(char* out, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(file_.fd(), out, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      // A read cut short by a signal is retried; any other error ends the PUT.
      if (errno != EINTR) throw SqlError("The local file of the PUT cannot be read");
    }
  }
  std::uint64_t size() const { return file_.size_hint(); }

 private:
  vexo::media_download::LocalFile file_;
};

// Gzip of another stream (deterministic: the same input gives the same bytes).
class GzipStream : public Stream {
 public:
  explicit GzipStream(std::unique_ptr<Stream> in) : in_(std::move(in)) {
    // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer instead of a raw
    // zlib stream; level 6 and memLevel 8 are fixed, so the output depends only on the input.
    if (deflateInit2(&z_, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw SqlError("Compression is unavailable");
    }
  }
  ~GzipStream() override { deflateEnd(&z_); }
  std::size_t read(char* out, std::size_t size) override {
    if (done_) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(size);
    // Keeps deflating until at least one byte of output exists or the stream has ended, so a
    // return of 0 only ever means the end.
    while (z_.avail_out == size && !done_) {
      if (z_.avail_in == 0 && !eof_) {
        std::size_t n = in_->read(buffer_, sizeof buffer_);
        // An empty read marks the end of input, after which every deflate call asks for Z_FINISH
        // until Z_STREAM_END.
        eof_ = n == 0;
        z_.next_in = reinterpret_cast<Bytef*>(buffer_);
        z_.avail_in = static_cast<uInt>(n);
      }
      int rc = deflate(&z_, eof_ ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_END) done_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) throw SqlError("Compression failed");
    }
    // The count of compressed bytes written into `out`.
    return size - z_.avail_out;
  }

 private:
  std::unique_ptr<Stream> in_;
  z_stream z_{};
  char buffer_[kBlock];
  bool eof_ = false, done_ = false;
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Picks the AES-CBC variant from the key length in bytes; upload_file also calls it only to reject
// a master key that is not 16, 24 or 32 bytes long.
const EVP_CIPHER* cbc_for(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: throw SqlError("The stage's encryption key has an unsupported length");
  }
}

const EVP_CIPHER* ecb_for(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
  }
}

// AES-CBC with PKCS#7 padding of another stream.
class EncryptStream : public Stream {
 public:
  EncryptStream(std::unique_ptr<Stream> in, const std::string& key, const std::string& iv)
      : in_(std::move(in)), ctx_(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {
    if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), cbc_for(key.size()), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()),
                                    reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
      throw SqlError("Encryption is unavailable");
    }
  }
  std::size_t read(char* out, std::size_t size) override {
    // Refills `pending_` only once all of it has been handed out; the end of input triggers
    // EncryptFinal, which appends the PKCS#7 padding block.
    while (pending_.empty() && !done_) {
      char plain[kBlock];
      std::size_t n = in_->read(plain, sizeof plain);
      // Room for `n` bytes plus up to two cipher blocks, since update output can exceed its input
      // by less than one block and final output is at most one block.
      pending_.resize(n + 32);
      int written = 0;
      auto* dst = reinterpret_cast<unsigned char*>(pending_.data());
      if (n > 0) {
        if (EVP_EncryptUpdate(ctx_.get(), dst, &written, reinterpret_cast<unsigned char*>(plain),
                              static_cast<int>(n)) != 1) {
          throw SqlError("Encryption failed");
        }
      } else {
        if (EVP_EncryptFinal_ex(ctx_.get(), dst, &written) != 1) throw SqlError("Encryption failed");
        done_ = true;
      }
      pending_.resize(static_cast<std::size_t>(written));
      offset_ = 0;
    }
    // Hands out what is left of the current ciphertext chunk, perhaps over several calls when
    // `size` is smaller than the chunk.
    std::size_t n = std::min(size, pending_.size() - offset_);
    pending_.copy(out, n, offset_);
    offset_ += n;
    if (offset_ == pending_.size()) pending_.clear();
    return n;
  }

 private:
  std::unique_ptr<Stream> in_;
  CipherCtx ctx_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool done_ = false;
};

// Uncovered by RAND_bytes: a failure of the random generator aborts the PUT rather than using a
// weaker key.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw SqlError("No random bytes are available for the encryption key");
  }
  return out;
}

// AES-ECB with PKCS#7 of the file key under the stage's master key.
std::string wrap_key(const std::string& master, const std::string& file_key) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Room for the padded output; for example a 32-byte file key wraps to 48 bytes, since PKCS#7
  // always adds a block when the input is block-aligned.
  std::string out(file_key.size() + 32, '\0');
  int a = 0, b = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), ecb_for(master.size()), nullptr,
                         reinterpret_cast<const unsigned char*>(master.data()), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &a, reinterpret_cast<const unsigned char*>(file_key.data()),
                        static_cast<int>(file_key.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + a, &b) != 1) {
    throw SqlError("The file key could not be wrapped");
  }
  out.resize(static_cast<std::size_t>(a + b));
  return out;
}

// SHA-256 and length of a whole stream.
std::pair<std::string, std::uint64_t> digest_of(Stream& stream) {
  // Reads the stream to its end, so the stream cannot be reused afterwards; the digest is the raw
  // 32 bytes, later base64-encoded into the sfc-digest header.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::uint64_t total = 0;
  char buffer[kBlock];
  for (std::size_t n; (n = stream.read(buffer, sizeof buffer)) > 0;) {
    EVP_DigestUpdate(md.get(), buffer, n);
    total += n;
  }
  unsigned char digest[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  return {std::string(reinterpret_cast<char*>(digest), len), total};
}

// Yields an empty string for a missing key or a non-string value, so callers test emptiness
// instead of presence.
std::string str(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

[[noreturn]] void storage_failure(const std::string& what) {
  throw SqlError("The upload to the stage failed: " + what);
}

}  // namespace

std::vector<PutResult> upload_file(const json& data, const std::string& local_path, const PutOptions& options,
                                   const std::string& stage_endpoint, const UploadLimits& limits) {
  // A reply without stageInfo reads as an empty object, so the type comes out empty and the error
  // below prints "(none)".
  const json& stage = data.contains("stageInfo") ? data["stageInfo"] : json::object();
  const std::string type = str(stage, "locationType");
  if (type != "S3" && type != "GCS") {
    throw SqlError("The stage type " + (type.empty() ? std::string("(none)") : type) + " is not supported",
                   "", "", str(data, "queryId"));
  }
  const std::string file_name = std::filesystem::path(local_path).filename().string();
  // For example "data.csv" with auto_compress becomes "data.csv.gz", while "x.gz" is uploaded as
  // it is.
  const bool compress = options.auto_compress && !file_name.ends_with(".gz");
  const std::string target_name = file_name + (compress ? ".gz" : "");
  auto source = [&]() -> std::unique_ptr<Stream> {
    std::unique_ptr<Stream> s = std::make_unique<FileStream>(local_path);
    if (compress) s = std::make_unique<GzipStream>(std::move(s));
    return s;
  };

  // The reported source size comes from the file's size hint, taken before any compression.
  const std::uint64_t source_size = FileStream(local_path).size();
  auto first = source();
  auto [digest, plain_size] = digest_of(*first);
  // Closes the first pass's file before the body opens its own.
  first.reset();

  // Client-side encryption when the reply brings material and the stage does
  // not say it is server-side only.
  const json* material = nullptr;
  if (data.contains("encryptionMaterial")) {
    const json& m = data["encryptionMaterial"];
    // The material may be an array, of which only the first element is used, or a single object;
    // anything else means no client-side encryption.
    material = m.is_array() ? (m.empty() ? nullptr : &m[0]) : (m.is_object() ? &m : nullptr);
  }
  // Encryption is skipped only when isClientSideEncrypted is present and exactly false, so a
  // missing flag with material still encrypts.
  const bool encrypt = material != nullptr &&
                       !(stage.contains("isClientSideEncrypted") && stage["isClientSideEncrypted"] == false);
  std::string file_key, iv, wrapped, matdesc;
  std::uint64_t body_size = plain_size;
  if (encrypt) {
    std::string master = jwt::base64_decode(str(*material, "queryStageMasterKey"));
    // Rejects an unsupported master key length before any key material is generated.
    cbc_for(master.size());
    // The file key has the same length as the master key, so keySize below describes both.
    file_key = random_bytes(master.size());
    iv = random_bytes(16);
    wrapped = wrap_key(master, file_key);
    const json smk = material->contains("smkId") ? (*material)["smkId"] : json();
    matdesc = json{{"queryId", str(*material, "queryId")},
                   {"smkId", smk.is_string() ? smk.get<std::string>() : smk.dump()},
                   {"keySize", std::to_string(master.size() * 8)}}
                  .dump();
    // CBC with PKCS#7 always adds 1 to 16 bytes: 30 bytes give 32, and 32 bytes give 48.
    body_size = (plain_size / 16 + 1) * 16;
  }
  // The stream lives behind a shared pointer, so every copy of the callable handed to a request
  // shares one read position.
  auto body_stream = std::make_shared<std::unique_ptr<Stream>>();
  auto body = [&, body_stream](char* out, std::size_t size) -> std::size_t {
    // Built on the first read only, so a skipped upload never opens the file a second time.
    if (!*body_stream) {
      *body_stream = source();
      if (encrypt) *body_stream = std::make_unique<EncryptStream>(std::move(*body_stream), file_key, iv);
    }
    return (*body_stream)->read(out, size);
  };

  const std::string location = str(stage, "location");
  // For example "bucket/a/b" yields bucket "bucket" and prefix "a/b/", and with "data.csv.gz" the
  // key "a/b/data.csv.gz"; a location without '/' is all bucket with an empty prefix.
  const auto slash = location.find('/');
  const std::string bucket = location.substr(0, slash);
  std::string prefix = slash == std::string::npos ? "" : location.substr(slash + 1);
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  const std::string key = prefix + target_name;
  const json& creds = stage.contains("creds") && stage["creds"].is_object() ? stage["creds"] : json::object();

  PutResult result{.source = file_name,
                   .target = target_name,
                   .source_size = source_size,
                   .target_size = plain_size,
                   .source_compression = "NONE",
                   .target_compression = compress ? "GZIP" : "NONE",
                   .status = "UPLOADED",
                   .message = ""};

  if (type == "S3") {
    s3::ClientOptions client_options{
        .credentials = s3::Credentials{str(creds, "AWS_KEY_ID"), str(creds, "AWS_SECRET_KEY"), str(creds, "AWS_TOKEN")},
        .region = str(stage, "region").empty() ? std::string("us-east-1") : str(stage, "region"),
        .connect_timeout = limits.connect,
        .read_timeout = limits.stall,
        .abort_signal = limits.abort_signal};
    if (!stage_endpoint.empty()) {
      client_options.endpoint = stage_endpoint;
    } else if (auto ep = str(stage, "endPoint"); !ep.empty()) {
      client_options.endpoint = "https://" + ep;
      client_options.virtual_hosted_endpoint = true;
    }
    s3::Client client(client_options);
    s3::Client::PutObject put{.bucket = bucket, .key = key, .size = body_size, .body = body,
                              .headers = {{"Content-Type", "application/octet-stream"},
                                          {"x-amz-meta-sfc-digest", jwt::base64(digest)}}};
    if (encrypt) {
      put.headers.emplace_back("x-amz-meta-x-amz-key", jwt::base64(wrapped));
      put.headers.emplace_back("x-amz-meta-x-amz-iv", jwt::base64(iv));
      put.headers.emplace_back("x-amz-meta-x-amz-matdesc", matdesc);
    } else {
      // Without client-side encryption, S3 is asked to encrypt the object at rest.
      put.headers.emplace_back("x-amz-server-side-encryption", "AES256");
    }
    try {
      // Neither the caller nor the reply asks to overwrite, and head_object reports the key as
      // present, so nothing is uploaded and the body is never read.
      if (!options.overwrite && !data.value("overwrite", false) && client.head_object(bucket, key)) {
        result.status = "SKIPPED";
        result.message = "File with the same destination name and checksum already exists";
        return {result};
      }
      client.put_object(put);
    } catch (const s3::S3Error& e) {
      // Expired credentials surface as ExpiredStageToken so the caller can run the PUT again for
      // fresh ones; status 0 means no HTTP answer came.
      if (e.code() == "ExpiredToken") throw ExpiredStageToken{};
      if (e.status() == 0) storage_failure("S3 could not be reached (" + e.type_name() + ")");
      storage_failure("S3 answered " + (e.code().empty() ? std::string("no code") : e.code()) + " (HTTP " +
                      std::to_string(e.status()) + ")");
    }
    return {result};
  }

  // GCS: a presigned URL, or the JSON API's upload path with a bearer token.
  std::string url = str(stage, "presignedUrl");
  // A stage-level presignedUrl takes precedence over the first entry of the reply's presignedUrls
  // list.
  if (url.empty() && data.contains("presignedUrls") && data["presignedUrls"].is_array() &&
      !data["presignedUrls"].empty() && data["presignedUrls"][0].is_string()) {
    url = data["presignedUrls"][0].get<std::string>();
  }
  http::Request request{.method = "PUT",
                        .connect_timeout = limits.connect,
                        .read_timeout = limits.stall,
                        .body_source = body,
                        .body_size = body_size,
                        .abort_signal = limits.abort_signal};
  if (url.empty()) {
    std::string base = stage_endpoint.empty() ? "https://storage.googleapis.com" : stage_endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    url = base + "/" + http::url_encode(bucket) + "/" + http::url_encode(key, "/");
    // Added before any other header, so it is first exactly when the bearer-token path is used.
    request.headers.emplace_back("Authorization", "Bearer " + str(creds, "GCS_ACCESS_TOKEN"));
  }
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.headers.emplace_back("x-goog-meta-sfc-digest", jwt::base64(digest));
  if (encrypt) {
    request.headers.emplace_back("x-goog-meta-matdesc", matdesc);
    json encryption = {{"EncryptionMode", "FullBlob"},
                       {"WrappedContentKey",
                        {{"KeyId", "symmKey1"}, {"EncryptedKey", jwt::base64(wrapped)}, {"Algorithm", "AES_CBC_256"}}},
                       {"EncryptionAgent", {{"Protocol", "1.0"}, {"EncryptionAlgorithm", "AES_CBC_256"}}},
                       {"ContentEncryptionIV", jwt::base64(iv)},
                       {"KeyWrappingMetadata", {{"EncryptionLibrary", "Java 5.3.0"}}}};
    request.headers.emplace_back("x-goog-meta-encryptiondata", encryption.dump());
  }
  http::Client client(http::ClientOptions{.cookies = false});
  http::Response response;
  try {
    response = client.perform_blocking(request);
  } catch (const http::HttpError& e) {
    storage_failure("GCS could not be reached (" + e.type_name() + ")");
  }
  // A 401 counts as an expired token only on the bearer-token path; with a presigned URL the first
  // header is Content-Type and the 401 is reported as a failure.
  if (response.status == 401 && request.headers.front().first == "Authorization") throw ExpiredStageToken{};
  // Only 200 and 201 count as success.
  if (response.status != 200 && response.status != 201) {
    storage_failure("GCS answered HTTP " + std::to_string(response.status));
  }
  return {result};
}

}  // namespace vexo::snowflake::detail
