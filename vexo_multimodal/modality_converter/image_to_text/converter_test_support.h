// Test-only helpers of the image converter tests: the media-source test
// fixtures (tiny media files, a runner for one awaitable, failure capture), a
// TIFF file, and a scripted loader that stands in for the media-source resolver.
//
//   ScriptedLoader loader;
//   loader.fail_with(vexo_core::TimeoutError("slow"));
//   auto failure = thrown([&] { run(converter.convert(vexo::Value("a.png"))); });
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"
#include "vexo_multimodal/utils/media_utils.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::testing {

using vexo_multimodal::utils::testing::pdf_bytes;
using vexo_multimodal::utils::testing::png_bytes;
using vexo_multimodal::utils::testing::run;
using vexo_multimodal::utils::testing::thrown;

// A little-endian TIFF header: an image type outside the four web formats.
inline vexo::Bytes tiff_bytes() { return vexo::Bytes(std::string("II*\0\x08\0\0\0\0\0", 10)); }

// The failure as E, or null when it is of another class.
template <class E>
const E* failure_as(const std::exception_ptr& failure) {
  return dynamic_cast<const E*>(vexo_core::std_exception(failure));
}

// The loading step of a converter under test: records each call and answers
// with the scripted pair or failure.
struct ScriptedLoader {
  struct Call {
    vexo::Value source;
    std::vector<std::string> allowed_mime_types;
  };

  utils::MediaBinary answer{vexo::Bytes("bytes"), std::nullopt};
  std::exception_ptr failure;
  std::vector<Call> calls;

  template <class E>
  void fail_with(E error) {
    failure = std::make_exception_ptr(std::move(error));
  }

  asio::awaitable<utils::MediaBinary> load(vexo::Value source, std::vector<std::string> allowed) {
    calls.push_back({std::move(source), std::move(allowed)});
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

// A converter base (BaseImageToText, BaseImageToOcr) whose loading step is the
// scripted loader, or the real resolver while `real_loader` is set.
template <class Converter>
class WithScriptedLoader : public Converter {
 public:
  ScriptedLoader loader;
  bool real_loader = false;

 protected:
  using Converter::Converter;

  asio::awaitable<utils::MediaBinary> _get_media_binary(vexo::Value source,
                                                        std::vector<std::string> allowed) override {
    if (real_loader) return Converter::_get_media_binary(std::move(source), std::move(allowed));
    return loader.load(std::move(source), std::move(allowed));
  }
};

}  // namespace vexo_multimodal::testing
