#include "vexo_multimodal/media_toolkit/composite_mixin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using namespace testing;
using Keys = std::vector<std::string>;
using Routes = std::vector<std::pair<std::string, BackendKey>>;

// A composite that counts its local remaps and may report extra children
// (to close a cycle through the caches).
class Composite : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  Composite() : MediaToolkit("Composite", MediaToolkit::SUPPORTED_MIMETYPES()) {}
  static std::shared_ptr<Composite> from_kwargs(const vexo::Kwargs&) {
    return std::make_shared<Composite>();
  }
  int local_remaps = 0;
  std::shared_ptr<CompositeMediaMixin> extra_child;

  std::vector<std::shared_ptr<CompositeMediaMixin>> _get_cached_composite_children() override {
    auto children = CompositeMediaMixin::_get_cached_composite_children();
    if (extra_child) children.push_back(extra_child);
    return children;
  }
  void _apply_remap_locally(const vexo::Map& mapping) override {
    ++local_remaps;
    CompositeMediaMixin::_apply_remap_locally(mapping);
  }

 protected:
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override {
    co_return input;
  }
};

// A class that is no family but lists backends of its own.
class Lister : public Impl<9, SecondBase> {};

// FamilyA: "one" (the default) then "gstreamer". FamilyB: "gstreamer" alone.
class CompositeTest : public ::testing::Test {
 protected:
  CompositeTest() {
    define_test_families(registry);
    registry.define(backend_class<Impl<1, FamilyA>, FamilyA>("OneA", "one", true));
    registry.define(backend_class<Impl<2, FamilyA>, FamilyA>("GstA", "gstreamer"));
    registry.define(backend_class<Impl<3, FamilyB>, FamilyB>("GstB", "gstreamer"));
    registry.define_mixin(composite_mixin_class());
    registry.define(describe<Composite, CompositeMediaMixin, MediaToolkit>("Composite", "tests"));
    MediaToolkitClass lister = describe<Lister, SecondBase>("Lister", "tests");
    lister.list_available_backends = [](const MediaToolkitRegistry&, const MediaToolkitClass&) {
      return Keys{"first", "gstreamer"};
    };
    registry.define(std::move(lister));
  }

  std::shared_ptr<Composite> composite(const vexo::Value& backend = {}) {
    return std::dynamic_pointer_cast<Composite>(MediaToolkit::build(registry, "Composite", backend));
  }
  template <class T>
  static bool is(const MediaToolkitPtr& p) {
    return std::dynamic_pointer_cast<T>(p) != nullptr;
  }

  MediaToolkitRegistry registry;
};

TEST_F(CompositeTest, CachesPerFamilyAndResolvedKey) {
  auto c = composite();
  EXPECT_EQ(c->backend, std::nullopt);
  EXPECT_TRUE(c->list_processors().empty());
  EXPECT_TRUE(c->processor_backend_map().empty());

  auto first = c->get_processor("FamilyB", std::nullopt, {{"a", 1}});
  EXPECT_TRUE((is<Impl<3, FamilyB>>(first)));
  EXPECT_EQ(c->get_processor("FamilyB", std::nullopt, {{"a", 2}}), first);  // arguments ignored
  EXPECT_EQ((std::dynamic_pointer_cast<Impl<3, FamilyB>>(first)->given), (vexo::Kwargs{{"a", 1}}));
  // An explicit key is another cache entry.
  EXPECT_NE(c->get_processor("FamilyB", "gstreamer"), first);

  auto built = c->build_processor("FamilyA");
  EXPECT_TRUE((is<Impl<1, FamilyA>>(built)));
  EXPECT_NE(c->build_processor("FamilyA"), built);
  EXPECT_NE(c->get_processor("FamilyA"), built);  // never cached
  EXPECT_EQ(c->list_processors(), (Keys{"FamilyA", "FamilyB"}));
  EXPECT_EQ(c->processor_backend_map(), (Routes{{"FamilyA", std::nullopt}, {"FamilyB", std::nullopt}}));

  // Built by name with a backend, a composite keeps it as its default.
  EXPECT_EQ(composite("gstreamer")->backend, std::optional<std::string>("gstreamer"));
}

TEST_F(CompositeTest, ExplicitKeysMustBeRegisteredRoutedKeysFallBack) {
  auto c = composite();
  try {
    c->get_processor("FamilyB", "ffmpeg");
    FAIL();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "FamilyB does not support backend 'ffmpeg'. Available backends: ['gstreamer']");
  }
  EXPECT_THROW(c->build_processor("FamilyB", "ffmpeg"), vexo_core::ValueError);
  EXPECT_THROW(c->get_processor("Unknown"), mm::ComponentConfigError);
  EXPECT_TRUE(c->list_processors().empty());

  c->backend = "ffmpeg";
  vexo_testing::ScopedLogCapture capture(c->logger);
  auto p = c->get_processor("FamilyB");
  EXPECT_EQ(c->get_processor("FamilyB"), p);
  const std::string warning =
      "Resolved backend 'ffmpeg' is not supported by 'FamilyB'. Falling back to 'gstreamer'. "
      "Available backends: ['gstreamer']";
  EXPECT_EQ(capture.handler().messages(), (Keys{warning, warning}));  // cache hits warn too
  EXPECT_EQ(c->processor_backend_map(), (Routes{{"FamilyB", "ffmpeg"}}));
}

TEST_F(CompositeTest, FallbackPrefersFamilyDefaultThenUnremappedKeyThenFirstKey) {
  struct Case {
    const char* family;
    const char* routed;
    const char* expected;
  };
  const Case cases[] = {
      {"FamilyA", "gstreamer", "one"},        // the family default
      {"Lister", "gstreamer", "gstreamer"},   // no family: the key before the remap
      {"Lister", "absent", "first"},          // else the first listed key
  };
  for (const Case& c : cases) {
    auto comp = composite(c.routed);
    comp->remap_backends({{c.routed, "missing"}});  // accepted before any use
    EXPECT_EQ(comp->_resolve_processor_backend(c.family), std::optional<std::string>(c.expected))
        << c.family << " " << c.routed;
  }
}

TEST_F(CompositeTest, OverridesTakePrecedenceAndValidateOneByOne) {
  auto c = composite("gstreamer");
  c->configure_processor_backends({{"FamilyB", vexo::Value()}});  // null hides the default
  EXPECT_EQ(c->_resolve_processor_backend("FamilyB"), std::nullopt);
  EXPECT_EQ(c->_resolve_processor_backend("FamilyB", "gstreamer"),
            std::optional<std::string>("gstreamer"));  // explicit wins

  auto gst = c->get_processor("FamilyA");
  EXPECT_TRUE((is<Impl<2, FamilyA>>(gst)));
  // Entries before a refused one stay applied and drop their cache entries.
  EXPECT_THROW(c->configure_processor_backends(
                   {{"FamilyA", vexo::Value(constants::MediaBackend::GSTREAMER)},
                    {"FamilyB", "ffmpeg"},
                    {"Unknown", "one"}}),
               vexo_core::ValueError);
  EXPECT_NE(c->get_processor("FamilyA"), gst);
  EXPECT_EQ(c->_resolve_backend_readonly("FamilyB"), std::nullopt);
  EXPECT_THROW(c->configure_processor_backends({{"Unknown", "one"}}), mm::ComponentConfigError);

  // The local override needs a family already used.
  auto fresh = composite();
  try {
    fresh->set_processor_backend("FamilyA", "one");
    FAIL();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot set backend for 'FamilyA' before it is used. Call get_processor(...) or "
                 "build_processor(...) first.");
  }
  fresh->set_processor_backend("FamilyA", "one", true);  // propagated: nothing to change
  EXPECT_TRUE(fresh->processor_backend_map().empty());
  auto one = fresh->get_processor("FamilyA");
  EXPECT_THROW(fresh->set_processor_backend("FamilyA", "ffmpeg"), vexo_core::ValueError);
  EXPECT_EQ(fresh->get_processor("FamilyA"), one);  // refused: cache untouched
  fresh->set_processor_backend("FamilyA", "gstreamer");
  EXPECT_TRUE((is<Impl<2, FamilyA>>(fresh->get_processor("FamilyA"))));
}

TEST_F(CompositeTest, RemapsApplyOnceAndAreCheckedAgainstTrackedFamilies) {
  auto c = composite("a");
  c->remap_backends({{"a", "b"}, {"b", "c"}});
  EXPECT_EQ(c->_apply_backend_remap("a"), std::optional<std::string>("b"));
  EXPECT_EQ(c->_apply_backend_remap(std::nullopt), std::nullopt);

  c->backend = "gstreamer";
  auto p = c->get_processor("FamilyB");
  // A rule matching no routed key is accepted and still empties the cache.
  c->remap_backends({{"unused", "x"}});
  auto rebuilt = c->get_processor("FamilyB");
  EXPECT_NE(rebuilt, p);
  // A target the tracked family does not hold is refused; nothing changes.
  EXPECT_THROW(c->remap_backends({{"gstreamer", "ffmpeg"}}), vexo_core::ValueError);
  EXPECT_EQ(c->get_processor("FamilyB"), rebuilt);
  EXPECT_EQ(c->_resolve_backend_readonly("FamilyB"), std::optional<std::string>("gstreamer"));
}

TEST_F(CompositeTest, PropagationVisitsEachCompositeOnceAndFollowsTheCaches) {
  auto parent = composite("gstreamer");
  auto child = std::dynamic_pointer_cast<Composite>(parent->get_processor("Composite"));
  ASSERT_NE(child, nullptr);
  // The child starts with the key its parent resolved for it.
  EXPECT_EQ(child->backend, std::optional<std::string>("gstreamer"));
  child->get_processor("FamilyA");
  child->extra_child = parent;  // a cycle through the caches

  parent->set_processor_backend("FamilyA", "one", true);
  EXPECT_EQ(child->processor_backend_map(), (Routes{{"FamilyA", "one"}}));
  EXPECT_EQ(parent->processor_backend_map(), (Routes{{"Composite", "gstreamer"}}));

  parent->remap_backends({{"one", "gstreamer"}}, true);
  EXPECT_EQ(parent->local_remaps, 1);
  EXPECT_EQ(child->local_remaps, 1);
  EXPECT_EQ(child->processor_backend_map(), (Routes{{"FamilyA", "gstreamer"}}));
  // Both caches are empty: the parent builds a new child without the rules.
  auto second = std::dynamic_pointer_cast<Composite>(parent->get_processor("Composite"));
  EXPECT_NE(second, child);
  EXPECT_EQ(second->_apply_backend_remap("one"), std::optional<std::string>("one"));
}

TEST_F(CompositeTest, AFailedBuildKeepsTheFamilyTrackedWithoutACacheEntry) {
  auto c = composite();
  registry.define(describe<Unfinished<1, SecondBase>, SecondBase>("Unbuildable", "tests"));
  EXPECT_THROW(c->get_processor("Unbuildable"), vexo_core::TypeError);
  EXPECT_EQ(c->list_processors(), (Keys{"Unbuildable"}));
  EXPECT_THROW(c->get_processor("Unbuildable"), vexo_core::TypeError);  // not cached
}

// A composite built from a scratch registry shares that registry's classes:
// destroying the registry object first leaves them alive, and the composite
// still builds from them, later definitions included.
TEST(CompositeRegistryTest, TheRegistryACompositeCameFromMayGoFirst) {
  auto registry = std::make_unique<MediaToolkitRegistry>();
  define_test_families(*registry);
  registry->define(backend_class<Impl<1, FamilyA>, FamilyA>("OneA", "one", true));
  registry->define_mixin(composite_mixin_class());
  // The descriptor owns the token: it lives exactly as long as the classes do.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> classes_alive = token;
  MediaToolkitClass cls = describe<Composite, CompositeMediaMixin, MediaToolkit>("Composite", "tests");
  cls.from_kwargs = [token](const vexo::Kwargs&) -> MediaToolkitPtr {
    return std::make_shared<Composite>();
  };
  token.reset();
  registry->define(std::move(cls));
  auto c = std::dynamic_pointer_cast<Composite>(MediaToolkit::build(*registry, "Composite"));
  ASSERT_TRUE(c);
  registry->define(backend_class<Impl<3, FamilyB>, FamilyB>("GstB", "gstreamer"));

  registry.reset();
  ASSERT_FALSE(classes_alive.expired()) << "the composite lost the classes it builds from";
  EXPECT_TRUE((std::dynamic_pointer_cast<Impl<1, FamilyA>>(c->get_processor("FamilyA"))));
  EXPECT_TRUE((std::dynamic_pointer_cast<Impl<3, FamilyB>>(c->build_processor("FamilyB"))))
      << "a class defined after the composite was built";
  EXPECT_EQ(c->toolkit_registry().find("Composite")->name, "Composite");
  c.reset();
  EXPECT_TRUE(classes_alive.expired()) << "nothing else keeps them";
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
