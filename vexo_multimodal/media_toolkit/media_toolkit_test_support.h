// Helpers of the media toolkit tests: small attachments, and test components to define in scratch registries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "testing/run_awaitable.h"

namespace vexo_multimodal::media_toolkit::testing {

using vexo::testing::run;

inline AttachmentPtr attachment(std::string mime_type, std::string filename = "clip.mp4",
                                std::string extension = "mp4") {
  auto a = std::make_shared<Attachment>();
  a->data = vexo::Bytes(std::string("media bytes"));
  a->mime_type = std::move(mime_type);
  a->filename = std::move(filename);
  a->extension = std::move(extension);
  return a;
}

// What a test component saw.
struct Calls {
  std::vector<MediaValue> inputs;
  std::vector<vexo::Kwargs> kwargs;
};

// A component that returns its input and records every call.
class Echo : public virtual MediaToolkit {
 public:
  explicit Echo(std::vector<std::string> patterns = MediaToolkit::SUPPORTED_MIMETYPES(),
                vexo::Kwargs given = {})
      : MediaToolkit("Echo", std::move(patterns)), given(std::move(given)) {}
  static std::shared_ptr<Echo> from_kwargs(const vexo::Kwargs& kwargs) {
    return std::make_shared<Echo>(MediaToolkit::SUPPORTED_MIMETYPES(), kwargs);
  }

  vexo::Kwargs given;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();

 protected:
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override {
    calls->inputs.push_back(input);
    calls->kwargs.push_back(kwargs);
    co_return input;
  }
};

}  // namespace vexo_multimodal::media_toolkit::testing

#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit::testing {

// Test families: FamilyA and FamilyB derive from the family base.
class FamilyA : public BackendSelectableProcessor {
 protected:
  FamilyA() {}
};
class FamilyB : public BackendSelectableProcessor {
 protected:
  FamilyB() {}
};
// A second component base, as the GStreamer base is for its backends.
class SecondBase : public virtual MediaToolkit {
 protected:
  SecondBase() {}
};

// A concrete class below `Bases` (N tells classes apart) that keeps its
// construction arguments and returns its input.
template <int N, class... Bases>
class Impl : public Bases... {
 public:
  explicit Impl(vexo::Kwargs kwargs = {})
      : MediaToolkit("Impl" + std::to_string(N), MediaToolkit::SUPPORTED_MIMETYPES()),
        given(std::move(kwargs)) {}
  static std::shared_ptr<Impl> from_kwargs(const vexo::Kwargs& kwargs) {
    return std::make_shared<Impl>(kwargs);
  }
  vexo::Kwargs given;

 protected:
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

// A class below `Base` that stays abstract.
template <int N, class Base>
class Unfinished : public Base {
 protected:
  Unfinished() {}
};

// The descriptor of `T` (bases `B...`) with a backend key and default flag.
template <class T, class... B>
MediaToolkitClass backend_class(std::string name, std::optional<std::string> key,
                                std::optional<bool> is_default = std::nullopt) {
  MediaToolkitClass cls = describe<T, B...>(std::move(name), "tests.backends");
  if (key) cls.BACKEND = std::move(*key);
  cls.IS_DEFAULT = is_default;
  return cls;
}

// A scratch registry with the family base, FamilyA and FamilyB.
inline void define_test_families(MediaToolkitRegistry& registry) {
  backend_selectable_processor::register_classes(registry);
  registry.define(describe<FamilyA, BackendSelectableProcessor>("FamilyA", "tests.families"));
  registry.define(describe<FamilyB, BackendSelectableProcessor>("FamilyB", "tests.families"));
  registry.define(describe<SecondBase, MediaToolkit>("SecondBase", "tests.families"));
}

}  // namespace vexo_multimodal::media_toolkit::testing
