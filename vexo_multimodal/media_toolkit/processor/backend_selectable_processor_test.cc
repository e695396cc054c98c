/*
 * Tests backend families on a local registry: building the default or a named backend through both
 * MediaToolkit::build and BackendSelectableProcessor::build, exact key matching and its error,
 * listing keys, finding a class's family along its ancestor order, and the refusals raised at
 * registration. Each test first calls define_test_families, then defines backends on top with the
 * support helpers, so registration order, and with it the listed key order, is set by the order of
 * the define calls.
 */
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using namespace testing;
using Keys = std::vector<std::string>;

class FamilyTest : public ::testing::Test {
 protected:
  FamilyTest() {
    define_test_families(registry);
    // Defined before GstA, so the family table lists "one" first and "gstreamer" second.
    registry.define(backend_class<Impl<1, FamilyA>, FamilyA>("One", "one"));
    // A MediaBackend member is stored as its value.
    MediaToolkitClass gst =
        backend_class<Impl<2, SecondBase, FamilyA>, SecondBase, FamilyA>("GstA", {}, true);
    // The key is set from the enum member, yet the table lists it as the text 'gstreamer', as the
    // error messages below show.
    gst.BACKEND = constants::MediaBackend::GSTREAMER;
    registry.define(std::move(gst));
  }
  // Dereferences without a check, so it may only be called with a name already defined.
  const MediaToolkitClass& cls(const char* name) { return *registry.find(name); }

  MediaToolkitRegistry registry;
};

TEST_F(FamilyTest, BuildsTheDefaultOrTheNamedBackend) {
  using Gst = Impl<2, SecondBase, FamilyA>;
  const vexo::Value member = constants::MediaBackend::GSTREAMER;
  // A null key takes the default (GstA), and both the text key and the enum member must reach the
  // same backend.
  for (const vexo::Value& key : {vexo::Value(), vexo::Value("gstreamer"), member}) {
    EXPECT_NE(std::dynamic_pointer_cast<Gst>(MediaToolkit::build(registry, "FamilyA", key)),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Gst>(
                  BackendSelectableProcessor::build(registry, cls("FamilyA"), key)),
              nullptr);
  }
  // The named arguments reach the constructor unchanged, without the backend.
  auto one = std::dynamic_pointer_cast<Impl<1, FamilyA>>(
      MediaToolkit::build(registry, "FamilyA", "one", {{"fps", 3}}));
  ASSERT_NE(one, nullptr);
  // `given` holds the arguments the constructor received, so equality shows no "backend" entry was
  // added.
  EXPECT_EQ(one->given, (vexo::Kwargs{{"fps", 3}}));
  // Through a backend class the family build looks at the same table.
  EXPECT_NE(std::dynamic_pointer_cast<Gst>(BackendSelectableProcessor::build(registry, cls("One"))),
            nullptr);
  // The backend class's own name builds that class, whatever key is given.
  using One = Impl<1, FamilyA>;
  // Building by a backend's own name skips the family lookup, so the unregistered "ffmpeg" key is
  // not an error here.
  EXPECT_NE(std::dynamic_pointer_cast<One>(MediaToolkit::build(registry, "One", "ffmpeg")), nullptr);
}

TEST_F(FamilyTest, RefusesKeysItDoesNotHold) {
  // Lookup is exact: a case change, a leading space, an unknown key and a non-text number are all
  // refused.
  for (const vexo::Value& key :
       {vexo::Value("GStreamer"), vexo::Value(" gstreamer"), vexo::Value("ffmpeg"), vexo::Value(7)}) {
    try {
      MediaToolkit::build(registry, "FamilyA", key);
      FAIL() << vexo::repr(key);
    } catch (const mm::ComponentConfigError& e) {
      // The registered keys appear in registration order, in list form.
      EXPECT_STREQ(e.what(),
                   "FamilyA needs a valid backend. Select one of the registered backends: "
                   "['one', 'gstreamer'].");
      EXPECT_EQ(e.debug_info.at("operation"), vexo::Value("media_toolkit.build"));
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("configure"));
    }
  }
  struct Case {
    const char* cls;
    const char* message;
  };
  // "One" resolves to FamilyA's table; FamilyB has no backends; BackendSelectableProcessor, having
  // no family above it, is its own family with an empty table.
  const Case cases[] = {
      {"One",
       "One needs a valid backend. Select one of the registered backends: ['one', 'gstreamer']."},
      {"FamilyB", "FamilyB needs a valid backend. Select one of the registered backends: []."},
      {"BackendSelectableProcessor",
       "BackendSelectableProcessor needs a valid backend. Select one of the registered "
       "backends: []."},
  };
  for (const Case& c : cases) {
    try {
      BackendSelectableProcessor::build(registry, cls(c.cls), "ffmpeg");
      FAIL() << c.cls;
    } catch (const mm::ComponentConfigError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // With no key and an empty table there is no default to fall back on, so this fails the same
  // way.
  EXPECT_THROW(BackendSelectableProcessor::build(registry, cls("FamilyB")),
               mm::ComponentConfigError);
}

TEST_F(FamilyTest, ListsKeysAndFindsFamiliesAlongTheAncestorOrder) {
  EXPECT_EQ(BackendSelectableProcessor::list_backends(registry, cls("FamilyA")),
            (Keys{"one", "gstreamer"}));
  EXPECT_EQ(BackendSelectableProcessor::list_backends(registry, cls("GstA")),
            (Keys{"one", "gstreamer"}));
  EXPECT_EQ(MediaToolkit::available_backends_for(registry, "FamilyA"), (Keys{"one", "gstreamer"}));
  // These classes are not family bases, so each reports an empty list.
  for (const char* name : {"GstA", "One", "BackendSelectableProcessor", "SecondBase", "FamilyB"}) {
    EXPECT_TRUE(MediaToolkit::available_backends_for(registry, name).empty()) << name;
  }
  for (const char* name : {"FamilyA", "FamilyB"}) {
    EXPECT_TRUE(BackendSelectableProcessor::is_family_base(registry, cls(name)));
  }
  for (const char* name : {"GstA", "BackendSelectableProcessor", "SecondBase"}) {
    EXPECT_FALSE(BackendSelectableProcessor::is_family_base(registry, cls(name))) << name;
  }
  // SecondBase comes first in GstA's ancestor order but is no family, so the search goes on to
  // FamilyA.
  EXPECT_EQ(BackendSelectableProcessor::_get_family_base(registry, cls("GstA")).name, "FamilyA");
  EXPECT_EQ(
      BackendSelectableProcessor::_get_family_base(registry, cls("BackendSelectableProcessor")).name,
      "BackendSelectableProcessor");
  // A class below two families belongs to the first of its ancestor order.
  registry.define(backend_class<Impl<3, SecondBase, FamilyB, FamilyA>, SecondBase, FamilyB, FamilyA>(
      "Both", "both"));
  // FamilyB precedes FamilyA among Both's bases and wins; its key goes to FamilyB's table only.
  EXPECT_EQ(BackendSelectableProcessor::_get_family_base(registry, cls("Both")).name, "FamilyB");
  EXPECT_EQ(MediaToolkit::available_backends_for(registry, "FamilyB"), (Keys{"both"}));
  // In a chain below the family base, the first class is the family.
  registry.define(describe<Unfinished<1, FamilyA>, FamilyA>("Middle", "tests"));
  registry.define(backend_class<Impl<4, Unfinished<1, FamilyA>>, Unfinished<1, FamilyA>>(
      "Deep", "deep"));
  // Middle sits below FamilyA without deriving directly from BackendSelectableProcessor, so Deep's
  // search passes it and stops at FamilyA.
  EXPECT_EQ(BackendSelectableProcessor::_get_family_base(registry, cls("Deep")).name, "FamilyA");
}

TEST(FamilyRegistrationTest, RefusalsAndWhatSurvivesThem) {
  MediaToolkitRegistry registry;
  define_test_families(registry);
  using Gst = Impl<1, FamilyA>;
  // The first FamilyA backend, flagged default, holds 'gstreamer' for the refusals below.
  registry.define(backend_class<Gst, FamilyA>("GstBackend", "gstreamer", true));

  // No key, and an empty one.
  const MediaToolkitClass keyless[] = {
      backend_class<Impl<2, FamilyA>, FamilyA>("Keyless", std::nullopt),
      backend_class<Impl<5, FamilyA>, FamilyA>("EmptyKey", ""),
  };
  for (const MediaToolkitClass& cls : keyless) {
    try {
      // Both a missing and an empty BACKEND raise a TypeError naming the family.
      registry.define(cls);
      FAIL() << cls.name;
    } catch (const vexo_core::TypeError& e) {
      EXPECT_EQ(e.what(), cls.name +
                              " must define class variable BACKEND to be auto-registered under "
                              "family FamilyA.");
    }
  }
  // An abstract class is neither registered as a backend nor refused.
  registry.define(describe<Unfinished<1, FamilyA>, FamilyA>("Unfinished", "tests"));
  // A direct subclass of the family base is a family, whatever it declares.
  registry.define(backend_class<Unfinished<2, BackendSelectableProcessor>, BackendSelectableProcessor>(
      "NewFamily", "declared"));
  // NewFamily is itself a family, so its own key is recorded in no table and its table is empty.
  EXPECT_TRUE(MediaToolkit::available_backends_for(registry, "NewFamily").empty());

  // A subclass that keeps the inherited key.
  try {
    // SubBackend inherits BACKEND 'gstreamer' from Gst, which collides with GstBackend's key.
    registry.define(describe<Impl<3, Gst>, Gst>("SubBackend", "tests"));
    FAIL();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Duplicate backend 'gstreamer' for family 'FamilyA'. Already registered by "
                 "GstBackend.");
  }
  // A new key with the inherited IS_DEFAULT: refused, but it stays in the
  // table and the default is unchanged.
  try {
    // The key 'ffmpeg' is new, but IS_DEFAULT inherited from Gst makes it a second default.
    registry.define(backend_class<Impl<4, Gst>, Gst>("OtherDefault", "ffmpeg"));
    FAIL();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Duplicate IS_DEFAULT=True for family 'FamilyA': 'OtherDefault' conflicts with "
                 "already-default backend 'gstreamer'. Only one backend may declare "
                 "IS_DEFAULT=True per family.");
  }
  // The refused 'ffmpeg' stays listed, and the null-key build below still reaches the first
  // default.
  EXPECT_EQ(MediaToolkit::available_backends_for(registry, "FamilyA"),
            (Keys{"gstreamer", "ffmpeg"}));
  EXPECT_NE(std::dynamic_pointer_cast<Gst>(MediaToolkit::build(registry, "FamilyA")), nullptr);
  // Every refused class keeps its name.
  for (const char* name : {"Keyless", "EmptyKey", "SubBackend", "OtherDefault", "Unfinished"}) {
    // Refusal happens after the class is defined, so every refused name stays in the registry.
    EXPECT_TRUE(registry.contains(name)) << name;
  }
}

TEST(FamilyRegistrationTest, TheDefaultIsTheFlaggedBackendElseTheFirst) {
  struct Case {
    bool flag_first;
    bool flag_second;
    const char* expected_default;
  };
  // With no flag the first registered backend is the default; otherwise the flagged one is,
  // whichever position it holds.
  const Case cases[] = {{false, false, "first"}, {true, false, "first"}, {false, true, "second"}};
  for (const Case& c : cases) {
    MediaToolkitRegistry registry;
    define_test_families(registry);
    registry.define(backend_class<Impl<1, FamilyA>, FamilyA>("First", "first", c.flag_first));
    registry.define(backend_class<Impl<2, FamilyA>, FamilyA>("Second", "second", c.flag_second));
    EXPECT_EQ(registry.backend_table(*registry.find("FamilyA")).default_backend,
              std::optional<std::string>(c.expected_default))
        << c.flag_first << c.flag_second;
    EXPECT_EQ(MediaToolkit::available_backends_for(registry, "FamilyA"), (Keys{"first", "second"}));
  }
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
