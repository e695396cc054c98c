// Reads one object from Amazon S3, given as an S3 URI or an HTTP(S) URL on the
// S3 domain, trying the default credential chain, then the environment's
// access key, then that key with its session token.
//
//   auto bytes = get_file_from_s3("s3://media-bucket/folder/image.png");
//   auto same = get_file_from_s3("https://media-bucket.s3.eu-west-1.amazonaws.com/folder/image.png");
//
// Blocks the calling thread. Logs name the source only by scheme and host and
// errors only by type; keys and credentials are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/s3/s3.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils {

struct S3Settings {
  // The public domain of the service; a host ending in "." + domain is S3's.
  std::string s3_domain = "amazonaws.com";
  // Region, endpoint, time limits and instance-metadata use of every client;
  // its credentials are ignored (each attempt sets its own).
  vexo::s3::ClientOptions client{};
};

S3Settings s3_settings();
void set_s3_settings(S3Settings settings);

// Whether `host` ends with "." followed by the S3 domain (case-sensitive).
bool is_s3_domain_host(std::string_view host);

// The object's bytes (possibly empty), or null when `url` is not a non-empty
// text or not a recognised S3 location. Read failures raise media-source
// errors; errors of the core family pass unchanged; an unsplittable URL
// raises vexo_core::ValueError.
std::optional<vexo::Bytes> get_file_from_s3(const vexo::Value& url);

// Internal steps, exposed for tests.
// (bucket, key) of "s3://bucket/key", of a virtual-hosted URL
// "https://<bucket>.s3[.-]<...>.<domain>/<key>" (the bucket is everything before
// the service label) or of a path-style URL "https://s3[.-]<...>.<domain>/<bucket>/<key>";
// keys of HTTP(S) URLs are percent-decoded. Both null when not recognised.
std::pair<std::optional<std::string>, std::optional<std::string>> _parse_s3_url(std::string_view s3_uri);
vexo::Bytes _try_download_with_credentials(const std::string& bucket_name, const std::string& key);

}  // namespace vexo_multimodal::utils
