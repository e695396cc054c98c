#include "vexo_multimodal/utils/s3_utils.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/utils/source_errors.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::utils {
namespace {

const std::shared_ptr<vexo_core::Logger>& logger() {
  static const auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.s3_utils");
  return log;
}

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
S3Settings& settings_storage() {
  static S3Settings settings;
  return settings;
}

constexpr const char* kNoCredentialsMessage =
    "No AWS credentials were found. Configure AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or "
    "provide credentials through a supported default AWS credential provider.";

bool has_content(std::string_view path) { return path.find_first_not_of('/') != std::string_view::npos; }

std::string_view without_leading_slashes(std::string_view path) {
  auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

vexo::Bytes download(const vexo::s3::Credentials* credentials, const std::string& bucket,
                     const std::string& key) {
  vexo::s3::ClientOptions options = s3_settings().client;
  options.credentials = credentials ? std::optional(*credentials) : std::nullopt;
  options.max_object_size = vexo::media_download::max_download_bytes();
  vexo::s3::Client client(std::move(options));
  return vexo::Bytes(client.get_object(bucket, key));
}

}  // namespace

S3Settings s3_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_storage();
}

void set_s3_settings(S3Settings settings) {
  std::lock_guard lock(settings_mutex());
  settings_storage() = std::move(settings);
}

bool is_s3_domain_host(std::string_view host) {
  const std::string domain = s3_settings().s3_domain;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::pair<std::optional<std::string>, std::optional<std::string>> _parse_s3_url(std::string_view s3_uri) {
  const vexo::pytext::SplitUrl url = vexo::pytext::urlsplit(s3_uri);
  if (url.scheme == "s3") {
    if (!url.netloc.empty() && has_content(url.path)) {
      return {url.netloc, std::string(without_leading_slashes(url.path))};
    }
    return {};
  }
  if (url.scheme != "http" && url.scheme != "https") return {};
  if (!is_s3_domain_host(url.netloc)) return {};
  const std::size_t suffix_size = s3_settings().s3_domain.size() + 1;

  // Parameters after ";" in the last segment are not part of an HTTP path.
  std::string_view path = url.path;
  const auto last_slash = path.rfind('/');
  if (auto semicolon = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
      semicolon != std::string_view::npos) {
    path = path.substr(0, semicolon);
  }
  const std::string_view prefix =
      std::string_view(url.netloc).substr(0, url.netloc.size() - suffix_size);
  if (prefix.empty()) return {};
  const std::vector<std::string_view> labels = labels_of(prefix);
  std::size_t service = labels.size();
  for (std::size_t i = labels.size(); i-- > 0;) {
    if (labels[i] == "s3" || labels[i].starts_with("s3-")) {
      service = i;
      break;
    }
  }
  if (service == labels.size()) return {};
  if (service > 0) {  // virtual-hosted: the bucket is every label before "s3"
    std::string_view bucket = prefix.substr(0, labels[service].data() - prefix.data() - 1);
    if (bucket.empty() || !has_content(path)) return {};
    return {std::string(bucket), vexo::pytext::unquote(without_leading_slashes(path))};
  }
  // Path-style: the bucket is the first path segment.
  std::string_view rest = without_leading_slashes(path);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view bucket = rest.substr(0, slash);
  std::string_view key = rest.substr(slash + 1);
  if (bucket.empty() || !has_content(key)) return {};
  return {vexo::pytext::unquote(bucket), vexo::pytext::unquote(key)};
}

vexo::Bytes _try_download_with_credentials(const std::string& bucket_name, const std::string& key) {
  std::exception_ptr last;
  try {
    return download(nullptr, bucket_name, key);
  } catch (const std::exception&) {
    last = std::current_exception();
    logger()->debug("S3 retrieval with default credentials failed (%s).",
                    vexo_core::exception_type_name(last));
  }
  const std::string key_id = env("AWS_ACCESS_KEY_ID");
  const std::string secret = env("AWS_SECRET_ACCESS_KEY");
  const std::string token = env("AWS_SESSION_TOKEN");
  if (!key_id.empty() && !secret.empty()) {
    try {
      const vexo::s3::Credentials pair{key_id, secret, ""};
      return download(&pair, bucket_name, key);
    } catch (const std::exception&) {
      last = std::current_exception();
      logger()->debug("S3 retrieval with configured access key failed (%s).",
                      vexo_core::exception_type_name(last));
    }
    if (!token.empty()) {
      try {
        const vexo::s3::Credentials with_token{key_id, secret, token};
        return download(&with_token, bucket_name, key);
      } catch (const std::exception&) {
        last = std::current_exception();
        logger()->debug("S3 retrieval with configured session token failed (%s).",
                        vexo_core::exception_type_name(last));
      }
    }
  }
  try {
    std::rethrow_exception(last);
  } catch (const vexo::s3::NoCredentialsError&) {
    vexo_core::raise_from(vexo::s3::NoCredentialsError(kNoCredentialsMessage), last);
  }
}

std::optional<vexo::Bytes> get_file_from_s3(const vexo::Value& value) {
  const std::string* url = value.if_string();
  if (url == nullptr || url->empty()) return std::nullopt;
  auto [bucket, key] = _parse_s3_url(*url);
  if (!bucket || bucket->empty() || !key || key->empty()) return std::nullopt;

  std::exception_ptr failure;
  try {
    return _try_download_with_credentials(*bucket, *key);
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  logger()->debug("Failed to retrieve S3 object %s (%s).", describe_source_for_log(*url),
                  vexo_core::exception_type_name(failure));
  SourceReadErrorOptions options{.input_kind = "s3_uri", .component = "S3 source"};
  try {
    std::rethrow_exception(failure);
  } catch (const vexo::s3::S3Error& e) {
    if (e.status() != 0) options.status_code = e.status();
    const std::string& code = e.code();
    if (!code.empty()) options.provider_error_code = code;
    if (code == "NoSuchKey" || code == "NoSuchBucket" || code == "NotFound") {
      options.status_code = 404;
    } else if (code == "InvalidAccessKeyId" || code == "AccessDenied" ||
               code == "SignatureDoesNotMatch") {
      options.status_code = 403;
    }
  } catch (...) {
  }
  raise_source_read_error(*url, failure, options);
}

}  // namespace vexo_multimodal::utils
