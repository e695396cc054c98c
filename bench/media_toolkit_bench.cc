// The cost the media toolkit adds around a component's work: `process` of
// one attachment and `process_batch` of 1,000 (validation plus dispatch to a
// component that returns at once), a cached `get_processor`, and
// `is_supported` over five patterns; a bare coroutine call is the floor.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace mt = vexo_multimodal::media_toolkit;

namespace {

// The five patterns of the MIME cases; the attachment's type matches the last.
const std::vector<std::string> kPatterns = {"image/*", "audio/*", "text/*", "application/*",
                                            "video/*"};

class Instant : public virtual mt::MediaToolkit {
 public:
  Instant() : mt::MediaToolkit("Instant", kPatterns) {}
  static std::shared_ptr<Instant> from_kwargs(const vexo::Kwargs&) {
    return std::make_shared<Instant>();
  }

 protected:
  asio::awaitable<mt::MediaValue> _process(mt::MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

class Family : public mt::BackendSelectableProcessor {
 protected:
  Family() {}
};
class Backend : public Family {
 public:
  Backend() : mt::MediaToolkit("Backend", kPatterns) {}
  static std::shared_ptr<Backend> from_kwargs(const vexo::Kwargs&) {
    return std::make_shared<Backend>();
  }

 protected:
  asio::awaitable<mt::MediaValue> _process(mt::MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

class Composite : public mt::CompositeMediaMixin, public virtual mt::MediaToolkit {
 public:
  Composite() : mt::MediaToolkit("Composite", mt::MediaToolkit::SUPPORTED_MIMETYPES()) {}

 protected:
  asio::awaitable<mt::MediaValue> _process(mt::MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

mt::AttachmentPtr video() {
  auto a = std::make_shared<mt::Attachment>();
  a->data = vexo::Bytes(std::string(1024, 'x'));
  a->mime_type = "video/mp4; codecs=\"avc1.42E01E\"";
  a->filename = "clip.mp4";
  return a;
}

// Runs `body` inside a coroutine on a private context.
template <class Body>
void in_coroutine(Body body) {
  asio::io_context io;
  asio::co_spawn(io, body, asio::detached);
  io.run();
}

asio::awaitable<mt::MediaValue> bare(mt::MediaValue input) { co_return input; }

void BM_BareCoroutine(benchmark::State& state) {
  const mt::MediaValue input = video();
  in_coroutine([&]() -> asio::awaitable<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await bare(input));
  });
}
BENCHMARK(BM_BareCoroutine);

void BM_ProcessOne(benchmark::State& state) {
  Instant component;
  const mt::MediaValue input = video();
  in_coroutine([&]() -> asio::awaitable<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await component.process(input));
  });
}
BENCHMARK(BM_ProcessOne);

void BM_ProcessBatch1000(benchmark::State& state) {
  Instant component;
  const std::vector<mt::MediaValue> batch(1000, mt::MediaValue(video()));
  in_coroutine([&]() -> asio::awaitable<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await component.process_batch(batch));
  });
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ProcessBatch1000);

void BM_GetProcessorCached(benchmark::State& state) {
  mt::MediaToolkitRegistry registry;
  mt::backend_selectable_processor::register_classes(registry);
  registry.define(mt::describe<Family, mt::BackendSelectableProcessor>("Family", "bench"));
  mt::MediaToolkitClass backend = mt::describe<Backend, Family>("Backend", "bench");
  backend.BACKEND = "gstreamer";
  registry.define(std::move(backend));
  Composite composite;
  composite.set_toolkit_registry(&registry);
  composite.backend = "gstreamer";
  composite.get_processor("Family");
  for (auto _ : state) benchmark::DoNotOptimize(composite.get_processor("Family"));
}
BENCHMARK(BM_GetProcessorCached);

void BM_IsSupportedFivePatterns(benchmark::State& state) {
  Instant component;
  const mt::AttachmentPtr input = video();
  for (auto _ : state) benchmark::DoNotOptimize(component.is_supported(*input));
}
BENCHMARK(BM_IsSupportedFivePatterns);

}  // namespace

BENCHMARK_MAIN();
