/*
 * Resolves AWS credentials, region and endpoint from the environment, the shared AWS files and
 * optionally the instance metadata service, then builds, signs and sends S3 object requests.
 * Credentials are tried in order: environment variables, the shared credentials file, the config
 * file, then instance metadata. Region and endpoint fall back from environment to the config file
 * to a fixed value. Client::prepare runs before every request and stores what it finds in
 * options_, so later calls skip those lookups. send builds the URL, attaches SigV4 signing and may
 * retry once in the bucket's own region; the operation methods turn other statuses into typed
 * exceptions by way of the XML error code.
 */
#include "support/s3/s3.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/http/http.h"
#include "support/media_download/media_download.h"

namespace vexo::s3 {
namespace {

// An unset variable and one set to an empty string both give an empty string, so callers treat
// them alike.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Only space, tab, CR and LF are stripped from both ends. An all-blank input gives an empty view,
// and " a b\n" gives "a b".
std::string_view trim(std::string_view s) {
  const auto* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

using IniSection = std::map<std::string, std::string, std::less<>>;

// The keys of one section of an AWS INI file; nullopt when the file or the
// section is missing. Indented lines (nested settings) are skipped.
std::optional<IniSection> read_ini_section(const std::string& path, std::string_view section) {
  std::string text;
  // A file that cannot be read counts as missing, so the caller falls through to its next source.
  if (!media_download::read_local_file(path, text).ok()) return std::nullopt;
  std::istringstream in(std::move(text));
  // Stays nullopt until the wanted header is seen, which tells a missing section apart from an
  // empty one.
  std::optional<IniSection> found;
  bool inside = false;
  std::string raw;
  while (std::getline(in, raw)) {
    // This is checked on the untrimmed line, since trimming would hide the indentation.
    if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) continue;
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // A header with another name ends the section. A repeated header with the same name reopens
      // it and adds to the same map, with later keys overwriting earlier ones.
      inside = trim(line.substr(1, line.size() - 2)) == section;
      if (inside && !found) found.emplace();
      continue;
    }
    auto eq = line.find('=');
    // Lines before the first matching header and lines without '=' are ignored. Splitting at the
    // first '=' keeps any later '=' in the value, so "k = a=b" gives k -> "a=b".
    if (!inside || eq == std::string_view::npos) continue;
    (*found)[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
  }
  return found;
}

std::string profile_name() {
  // AWS_PROFILE wins over AWS_DEFAULT_PROFILE, and an empty value counts as unset.
  for (const char* name : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE"}) {
    if (auto value = env(name); !value.empty()) return value;
  }
  return "default";
}

std::string home_file(const char* override_var, const char* relative) {
  if (auto path = env(override_var); !path.empty()) return path;
  // With HOME unset this yields a path starting at the root, such as "/.aws/config".
  return env("HOME") + "/" + relative;
}

std::optional<IniSection> config_section() {
  std::string profile = profile_name();
  // The config file names non-default sections "profile NAME", so profile "dev" reads "[profile
  // dev]" while "default" reads "[default]".
  return read_ini_section(home_file("AWS_CONFIG_FILE", ".aws/config"),
                          profile == "default" ? profile : "profile " + profile);
}

std::optional<Credentials> from_section(const std::optional<IniSection>& section) {
  if (!section) return std::nullopt;
  auto get = [&](std::string_view key) {
    auto it = section->find(key);
    return it == section->end() ? std::string() : it->second;
  };
  Credentials c{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token")};
  // Both key parts are required, while the session token may stay empty. A section holding only
  // one key part lets the chain move on.
  if (c.access_key_id.empty() || c.secret_access_key.empty()) return std::nullopt;
  return c;
}

std::optional<Credentials> from_instance_metadata(const CredentialChainOptions& options) {
  std::string disabled = env("AWS_EC2_METADATA_DISABLED");
  // Lowered first, so "TRUE" or "True" also turns the lookup off.
  for (auto& c : disabled) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (disabled == "true") return std::nullopt;
  http::Client client(http::ClientOptions{.cookies = false});
  const auto& base = options.instance_metadata_endpoint;
  auto request = [&](std::string method, std::string path, http::Headers headers) {
    return client.perform_blocking({.method = std::move(method), .url = base + path,
                                    .headers = std::move(headers),
                                    .timeout = options.instance_metadata_timeout,
                                    .max_body_size = 64 * 1024});
  };
  try {
    auto token = request("PUT", "/latest/api/token",
                         {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
    if (token.status != 200) return std::nullopt;
    http::Headers auth{{"X-aws-ec2-metadata-token", token.body}};
    const std::string roles_path = "/latest/meta-data/iam/security-credentials/";
    auto roles = request("GET", roles_path, auth);
    // Only the first line of the role listing is used: the body is cut at the first newline and
    // trimmed.
    std::string role(trim(roles.body.substr(0, roles.body.find('\n'))));
    if (roles.status != 200 || role.empty()) return std::nullopt;
    auto document = request("GET", roles_path + http::url_encode(role), auth);
    if (document.status != 200) return std::nullopt;
    // A body that is not JSON throws nlohmann::json::exception, which is caught below and yields
    // no credentials.
    auto json = nlohmann::json::parse(document.body);
    Credentials c{json.value("AccessKeyId", ""), json.value("SecretAccessKey", ""),
                  json.value("Token", "")};
    if (c.access_key_id.empty() || c.secret_access_key.empty()) return std::nullopt;
    return c;
  } catch (const http::HttpError&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The text of the first <Name>...</Name> element of an XML error document.
std::string xml_element(std::string_view xml, std::string_view name) {
  // Uses a plain substring search, with no XML parsing. For "Code" it finds "<Code>" and then the
  // next "</Code>", so "<Code> NoSuchKey </Code>" gives "NoSuchKey". If either tag is missing, the
  // result is empty.
  std::string open(1, '<');
  open.append(name).push_back('>');
  std::string close("</");
  close.append(name).push_back('>');
  auto b = xml.find(open);
  if (b == std::string_view::npos) return {};
  b += open.size();
  auto e = xml.find(close, b);
  if (e == std::string_view::npos) return {};
  return std::string(trim(xml.substr(b, e - b)));
}

[[noreturn]] void throw_service_error(const char* operation, const std::string& code, long status) {
  std::string message = std::string("S3 ") + operation + " failed with " + (code.empty() ? std::string("no error code") : code) +
                        " (HTTP status " + std::to_string(status) + ")";
  // A known code decides first, and the HTTP status counts only when there is no code. For
  // example, a HEAD 404 with no body becomes S3NotFoundError.
  if (code == "NoSuchKey" || code == "NoSuchBucket" || code == "NotFound" ||
      (code.empty() && status == 404)) {
    throw S3NotFoundError(message, code, status);
  }
  if (code == "AccessDenied" || code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch" ||
      code == "ExpiredToken" || code == "InvalidToken" ||
      (code.empty() && (status == 401 || status == 403))) {
    throw S3AccessDeniedError(message, code, status);
  }
  // Only timeouts named by the service's error code land here; transport timeouts are raised in
  // send.
  if (code == "RequestTimeout" || code == "RequestTimeoutException") {
    throw S3TimeoutError(message, code, status);
  }
  // Any other code or status ends in the general S3RequestError.
  throw S3RequestError(message, code, status);
}

// Lower-case letters, digits and hyphens, 3 to 63 long: usable as a host label.
bool virtual_host_compatible(std::string_view bucket) {
  // Names with dots, underscores or upper-case letters fail this test and get path-style URLs.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') {
    return false;
  }
  for (char c : bucket) {
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Credentials> resolve_default_credentials(const CredentialChainOptions& options) {
  Credentials from_env{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN")};
  if (!from_env.access_key_id.empty() && !from_env.secret_access_key.empty()) return from_env;
  if (auto c = from_section(read_ini_section(
          home_file("AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials"), profile_name()))) {
    return c;
  }
  if (auto c = from_section(config_section())) return c;
  if (options.use_instance_metadata) return from_instance_metadata(options);
  return std::nullopt;
}

std::string resolve_default_region() {
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (auto value = env(name); !value.empty()) return value;
  }
  if (auto section = config_section()) {
    if (auto it = section->find("region"); it != section->end() && !it->second.empty()) {
      return it->second;
    }
  }
  return "us-east-1";
}

std::string resolve_default_endpoint() {
  for (const char* name : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}) {
    if (auto value = env(name); !value.empty()) return value;
  }
  if (auto section = config_section()) {
    if (auto it = section->find("endpoint_url"); it != section->end()) return it->second;
  }
  return {};
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

void Client::prepare() {
  if (!options_.credentials) {
    options_.credentials = resolve_default_credentials(options_.chain);
    if (!options_.credentials) throw NoCredentialsError();
  }
  if (options_.region.empty()) options_.region = resolve_default_region();
  if (options_.endpoint.empty()) options_.endpoint = resolve_default_endpoint();
}

std::string Client::url_for(std::string_view bucket, std::string_view key,
                            const std::string& region) const {
  // The key is percent-encoded with '/' kept, so "a/b c" stays two path segments.
  const std::string object_path = http::url_encode(key, "/");
  if (!options_.endpoint.empty()) {
    std::string base = options_.endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (options_.virtual_hosted_endpoint) {
      auto scheme_end = base.find("://");
      std::size_t host_at = scheme_end == std::string::npos ? 0 : scheme_end + 3;
      return base.substr(0, host_at) + http::url_encode(bucket) + "." + base.substr(host_at) + "/" +
             object_path;
    }
    // A custom endpoint otherwise gets path style: endpoint/bucket/key, with any trailing slashes
    // removed from the endpoint first.
    return base + "/" + http::url_encode(bucket) + "/" + object_path;
  }
  if (virtual_host_compatible(bucket)) {
    return "https://" + std::string(bucket) + ".s3." + region + ".amazonaws.com/" + object_path;
  }
  // Path style against the regional host is used for bucket names that cannot be a host label.
  return "https://s3." + region + ".amazonaws.com/" + http::url_encode(bucket) + "/" + object_path;
}

http::Response Client::send(const char* operation, std::string_view bucket, std::string_view key,
                            http::Request request) {
  // Runs on each request, so credentials are resolved on first use, and NoCredentialsError escapes
  // from here.
  prepare();
  http::Client client(http::ClientOptions{.cookies = false});
  std::string region = options_.region;
  request.connect_timeout = options_.connect_timeout;
  request.read_timeout = options_.read_timeout;
  request.abort_signal = options_.abort_signal;
  request.path_as_is = true;
  // A request with a body source is signed with unsigned_payload set, and the same flag rules out
  // the region retry below.
  const bool unsigned_payload = static_cast<bool>(request.body_source);
  for (int attempt = 0;; ++attempt) {
    // The URL and the signature are rebuilt on each pass, because both depend on the region, which
    // the retry may change.
    request.url = url_for(bucket, key, region);
    request.aws_sigv4 = http::AwsSigV4{.access_key_id = options_.credentials->access_key_id,
                                       .secret_access_key = options_.credentials->secret_access_key,
                                       .session_token = options_.credentials->session_token,
                                       .region = region,
                                       .unsigned_payload = unsigned_payload};
    http::Response response;
    try {
      response = client.perform_blocking(request);
    } catch (const http::HttpTimeoutError&) {
      // Transport failures become S3 errors with an empty code and status 0, and raise_from keeps
      // the original exception as the cause.
      vexo::raise_from(S3TimeoutError(std::string("S3 ") + operation + " timed out", "", 0),
                            std::current_exception());
    } catch (const http::HttpError& e) {
      vexo::raise_from(
          S3RequestError(std::string("S3 ") + operation + " failed: " + std::string(e.what()), "", 0),
          std::current_exception());
    }
    // A bucket of another region: S3 names its region; sign for it once. A
    // streamed body cannot be sent twice.
    auto bucket_region = response.header("x-amz-bucket-region");
    // Retries at most once: only on attempt 0, and only for a 301 or 400 whose header names a
    // different, non-empty region.
    if (attempt == 0 && !unsigned_payload && bucket_region && !bucket_region->empty() &&
        *bucket_region != region && (response.status == 301 || response.status == 400)) {
      region = std::string(*bucket_region);
      continue;
    }
    return response;
  }
}

std::string Client::get_object(std::string_view bucket, std::string_view key) {
  http::Request get{.max_body_size = options_.max_object_size};
  http::Response response = send("GetObject", bucket, key, std::move(get));
  // Any other status, including a redirect left after the single retry, is classified by
  // throw_service_error from the XML Code.
  if (response.status == 200) return std::move(response.body);
  throw_service_error("GetObject", xml_element(response.body, "Code"), response.status);
}

bool Client::head_object(std::string_view bucket, std::string_view key) {
  // The error code is never read here, so only the status classifies a failed HEAD.
  http::Response response = send("HeadObject", bucket, key, http::Request{.method = "HEAD"});
  if (response.status == 200) return true;
  // A 404 means the object is absent rather than an error. A 401 or 403 still throws
  // S3AccessDeniedError.
  if (response.status == 404) return false;
  throw_service_error("HeadObject", "", response.status);
}

void Client::put_object(const PutObject& put) {
  http::Request request{.method = "PUT", .headers = put.headers};
  std::uint64_t size = put.size;
  // Without a body source, the request goes out with no body and put.size is not used.
  if (put.body) {
    request.body_source = put.body;
    request.body_size = size;
  }
  http::Response response = send("PutObject", put.bucket, put.key, std::move(request));
  // Any other status is classified from the Code element in the error body.
  if (response.status == 200) return;
  throw_service_error("PutObject", xml_element(response.body, "Code"), response.status);
}

}  // namespace vexo::s3
