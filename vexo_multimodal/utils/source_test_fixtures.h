// Shared by the media-source tests: tiny media buffers that libmagic
// identifies, a coroutine runner and the inspection of raised library errors.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <functional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::utils::testing {

// A 1x1 RGB PNG.
inline vexo::Bytes png_bytes() {
  return vexo::Bytes(std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
      "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
      "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      69));
}
inline vexo::Bytes jpeg_bytes() {
  return vexo::Bytes(std::string(
      "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22));
}
inline vexo::Bytes mp4_bytes() {
  return vexo::Bytes(std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "mp42isom"
                                 "\x00\x00\x00\x08" "free", 32));
}
inline vexo::Bytes pdf_bytes() {
  return vexo::Bytes(std::string("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"));
}
inline vexo::Bytes text_bytes() { return vexo::Bytes(std::string("hello world, plain text\n")); }

// Runs a coroutine to its end on a private context.
template <class T>
T run(asio::awaitable<T> awaitable) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(awaitable), asio::use_future);
  io.run();
  return future.get();
}

// What `fn` threw.
inline std::exception_ptr thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The library error held by `error`, or null.
inline const exceptions::MultimodalError* as_library_error(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const exceptions::MultimodalError& e) {
    return &e;  // the exception object lives as long as `error`
  } catch (...) {
  }
  return nullptr;
}

}  // namespace vexo_multimodal::utils::testing
