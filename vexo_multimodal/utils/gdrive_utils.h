// Module for downloading files from Google Drive: the public direct-download
// endpoint first, then the Drive API (v3) with the service-account key named
// by GCP_CREDENTIALS or GOOGLE_APPLICATION_CREDENTIALS.
//
//   auto bytes = get_file_from_gdrive("https://drive.google.com/file/d/1AbC.../view");
//   // bytes of the file, null for a source with no file identifier, or a
//   // media-source error
//
// Everything here blocks the calling thread. Only error class names are
// logged, never the source, the identifier, a token or a cookie.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils {

// Seconds to connect and longest wait for data, for every Drive request.
inline constexpr std::chrono::seconds GDRIVE_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds GDRIVE_READ_TIMEOUT{30};

// Where the Drive lives; tests point the URLs at loopback.
struct GdriveSettings {
  // The Drive web host, compared exactly with a link's host.
  std::string drive_host = "drive.google.com";
  // Base of the direct download ("<base>/uc?export=download&id=...").
  std::string direct_base_url = "https://drive.google.com";
  // Base of the Google APIs ("<base>/drive/v3/files/<id>?alt=media").
  std::string api_base_url = "https://www.googleapis.com";
  // Token endpoint; empty means the key file's token_uri.
  std::string token_uri{};
  std::chrono::milliseconds connect_timeout = GDRIVE_CONNECT_TIMEOUT;
  std::chrono::milliseconds read_timeout = GDRIVE_READ_TIMEOUT;
};

GdriveSettings gdrive_settings();
void set_gdrive_settings(GdriveSettings settings);

inline constexpr std::string_view GDRIVE_SIGN_IN_MARKERS[] = {
    "to access this item, you need to sign in", "accounts.google.com/servicelogin",
    "gaia_loginform"};
inline constexpr std::string_view GDRIVE_READONLY_SCOPE =
    "https://www.googleapis.com/auth/drive.readonly";

// A refused Drive API request, with the reply's status.
class DriveApiError : public virtual vexo_core::Exception {
 public:
  explicit DriveApiError(long status);
  long status() const noexcept { return status_; }
  std::string type_name() const override { return "DriveApiError"; }

 private:
  long status_;
};

// The file's bytes (empty only when the API brings back an empty file), or
// null when `gdrive_source` is not text or holds no file identifier.
std::optional<vexo::Bytes> get_file_from_gdrive(const vexo::Value& gdrive_source);

// Internal steps, exposed for tests.
std::optional<std::string> _extract_gdrive_file_id(std::string_view gdrive_source);
std::optional<vexo::Bytes> _download_gdrive_direct(std::string_view file_id, bool raise_errors = false);
std::optional<vexo::Bytes> _download_gdrive_api(std::string_view file_id, bool raise_errors = false);
std::optional<long> _google_status_code(const std::exception_ptr& error);

}  // namespace vexo_multimodal::utils
