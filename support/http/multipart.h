// multipart/form-data request bodies: text fields and file parts, in order,
// separated by a random boundary.
//
//   vexo::http::MultipartBody form;
//   form.add_field("model_name", "marengo3.0");
//   form.add_file("image_file", "a.png", "image/png", png_bytes);
//   request.headers.emplace_back("Content-Type", form.content_type());
//   request.body = std::move(form).body();
//
// Field names, file names and media types are written into part headers with
// quotes, backslashes and line breaks replaced by "_", so no caller text can
// end a header or start a part of its own.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace vexo::http {

class MultipartBody {
 public:
  MultipartBody() : boundary_(random_boundary()) {}

  void add_field(std::string_view name, std::string_view value) {
    open_part(name);
    body_ += "\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
  }
  // `mime_type` empty: application/octet-stream.
  void add_file(std::string_view name, std::string_view filename, std::string_view mime_type,
                std::string_view data) {
    body_.reserve(body_.size() + data.size() + 256);
    open_part(name);
    body_ += "; filename=\"" + header_safe(filename) + "\"\r\nContent-Type: " +
             header_safe(mime_type.empty() ? "application/octet-stream" : mime_type) + "\r\n\r\n";
    body_ += data;
    body_ += "\r\n";
  }

  // The Content-Type header value naming the boundary.
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  // The finished body.
  std::string body() && {
    body_ += "--" + boundary_ + "--\r\n";
    return std::move(body_);
  }

  static std::string header_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
    return out;
  }

 private:
  void open_part(std::string_view name) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + header_safe(name) +
             "\"";
  }
  static std::string random_boundary() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string b = "vexo-boundary-";
    for (int i = 0; i < 32; ++i) b += kHex[engine() % 16];
    return b;
  }

  std::string boundary_;
  std::string body_;
};

}  // namespace vexo::http
