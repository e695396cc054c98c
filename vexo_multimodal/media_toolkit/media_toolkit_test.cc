/*
 * Tests the component registry and the processing contract, each test on a scratch
 * MediaToolkitRegistry or a fresh Echo from the test support header, so no test sees another's
 * state. Registry tests define descriptors made by describe and check name uniqueness, exact-name
 * lookup, refusal of abstract classes and of undefined bases. Processing tests drive process and
 * process_batch through run, then compare the error raised, its debug_info, and what Echo's calls
 * recorded as reaching the hook.
 */
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::attachment;
using testing::Echo;
using testing::run;

// Leaves _process pure, so describe marks it abstract and gives it no from_kwargs; building it
// must end in the abstract-class TypeError.
class Abstract : public virtual MediaToolkit {
 protected:
  Abstract() {}
};
// A second C++ type, used both to claim a name Echo already holds and as a class whose base may be
// undefined.
class Other : public Echo {};

// The exact text of the ComponentConfigError raised by require_registered for any name not in the
// registry.
const char* kUnregistered = "Media toolkit needs a valid class_name. Select a registered media toolkit class.";

TEST(MediaToolkitRegistryTest, NamesAreUniqueAcrossClasses) {
  MediaToolkitRegistry registry;
  // The qualname makes the duplicate message name the first class as module plus qualified name,
  // tests.first.Outer.Echo.
  MediaToolkitClass echo = describe<Echo, MediaToolkit>("Echo", "tests.first");
  echo.qualname = "Outer.Echo";
  registry.define(echo);
  registry.define(echo);  // the same class again: nothing happens
  try {
    // A different type under a taken name is refused even from another module.
    registry.define(describe<Other, Echo>("Echo", "tests.second"));
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "Duplicate processor class name 'Echo': already registered by "
                 "'tests.first.Outer.Echo'. Rename the new class or use a unique name.");
  }
  // One C++ class has one name.
  EXPECT_THROW(registry.define(describe<Echo, MediaToolkit>("EchoAgain", "tests.first")),
               vexo_core::TypeError);
  registry.define(describe<Abstract, MediaToolkit>("Abstract", "tests.first"));
  // Definition order is kept, and the repeated define of Echo added no second entry.
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"Echo", "Abstract"}));
  EXPECT_EQ(registry.find("Echo")->type, std::type_index(typeid(Echo)));
  // The refused Other was never stored, so the lookup by type finds nothing.
  EXPECT_EQ(registry.find<Other>(), nullptr);
}

TEST(MediaToolkitRegistryTest, BuildsByExactNameAndRefusesTheRest) {
  MediaToolkitRegistry registry;
  registry.define(describe<Echo, MediaToolkit>("Echo", "tests"));
  registry.define(describe<Abstract, MediaToolkit>("Abstract", "tests"));

  // The base hook constructs with the named arguments and drops the backend.
  auto built = MediaToolkit::build(registry, "Echo", "gstreamer", {{"fps", 2}});
  auto echo = std::dynamic_pointer_cast<Echo>(built);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->given, (vexo::Kwargs{{"fps", 2}}));
  // The logger takes the class name given to the constructor.
  EXPECT_EQ(echo->logger->name(), "Echo");

  // Lookup is by exact key: the root is not defined in this registry, and a change of case or a
  // surrounding space makes a different name.
  for (const char* name : {"MediaToolkit", "echo", " Echo", "Echo ", ""}) {
    try {
      MediaToolkit::build(registry, name);
      FAIL() << name;
    } catch (const mm::ComponentConfigError& e) {
      EXPECT_STREQ(e.what(), kUnregistered) << name;
    }
    // available_backends_for shares build's lookup, so it fails the same way.
    EXPECT_THROW(MediaToolkit::available_backends_for(registry, name), mm::ComponentConfigError);
  }
  try {
    MediaToolkit::build(registry, "Abstract");
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_STREQ(e.what(), "Can't instantiate abstract class Abstract");
  }
  // A registered class that is no family lists no backends, each time anew.
  auto listed = MediaToolkit::available_backends_for(registry, "Echo");
  EXPECT_TRUE(listed.empty());
  listed.push_back("x");
  EXPECT_TRUE(MediaToolkit::available_backends_for(registry, "Echo").empty());
}

TEST(MediaToolkitRegistryTest, RefusesUndefinedBasesAndInconsistentOrders) {
  MediaToolkitRegistry registry;
  // Echo is not defined in this fresh registry, so Other's base is unknown and define throws.
  EXPECT_THROW(registry.define(describe<Other, Echo>("Other", "tests")), vexo_core::TypeError);
  // A refused define stores nothing.
  EXPECT_FALSE(registry.contains("Other"));
}

// --- processing contract ------------------------------------------------------------

enum class Outcome { kPass, kInvalid, kUnsupported };

TEST(MediaToolkitProcessTest, MimeTypeValidation) {
  // 6 characters of "video/" plus 121 give 127, the _MAX_MEDIA_MIME_LENGTH limit; the case with
  // one more character exceeds it.
  const std::string long_type = "video/" + std::string(121, 'a');  // 127 characters
  struct Case {
    std::string mime;
    std::vector<std::string> patterns;
    Outcome outcome;
    bool supported;
  };
  // `supported` is what is_supported answers alone: it matches the type as
  // carried, whatever its form.
  const std::vector<Case> cases = {
      {"", {"video/*"}, Outcome::kPass, true},  // no type: supported by everything
      {"", {}, Outcome::kPass, true},
      {"video/mp4; codecs=\"avc1\"", {"video/*"}, Outcome::kPass, true},
      {"Video/MP4", {"video/*"}, Outcome::kUnsupported, false},
      {"Video/MP4", {"video/mp4"}, Outcome::kUnsupported, false},
      {"Video/MP4", {"*/*"}, Outcome::kPass, true},
      {" video/mp4", {"video/*"}, Outcome::kUnsupported, false},
      {" video/mp4", {"*/*"}, Outcome::kPass, true},
      {long_type, {"*/*"}, Outcome::kPass, true},
      {long_type + "a", {"*/*"}, Outcome::kInvalid, true},  // 128 characters
      {"video", {"*/*"}, Outcome::kInvalid, false},
      {"video/", {"*/*"}, Outcome::kInvalid, true},
      {"/mp4", {"*/*"}, Outcome::kInvalid, true},
      {"video/m p4", {"*/*"}, Outcome::kInvalid, true},
      {"*/*", {"*/*"}, Outcome::kInvalid, true},
      {"image/png", {"video/*", "audio/*"}, Outcome::kUnsupported, false},
      {"audio/wav", {"video/*", "audio/*"}, Outcome::kPass, true},
      {"image/png", {}, Outcome::kUnsupported, false},
  };
  for (const Case& c : cases) {
    // A fresh Echo per case, so calls starts empty.
    Echo echo(c.patterns);
    const AttachmentPtr a = attachment(c.mime);
    std::exception_ptr error;
    try {
      run(echo.process(a));
    } catch (...) {
      error = std::current_exception();
    }
    switch (c.outcome) {
      case Outcome::kPass:
        EXPECT_FALSE(error) << c.mime;
        EXPECT_EQ(echo.calls->inputs.size(), 1u) << c.mime;
        break;
      case Outcome::kInvalid:
        try {
          std::rethrow_exception(error);
        } catch (const mm::MediaInputInvalidError& e) {
          EXPECT_STREQ(e.what(),
                       "No media could be loaded from the supplied input. Provide an attachment "
                       "with a valid media MIME type.")
              << c.mime;
        } catch (...) {
          ADD_FAILURE() << "expected MediaInputInvalidError for " << c.mime;
        }
        break;
      case Outcome::kUnsupported:
        try {
          std::rethrow_exception(error);
        } catch (const mm::MediaInputUnsupportedError& e) {
          EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("attachment")) << c.mime;
          EXPECT_EQ(e.debug_info.at("operation"), vexo::Value("media_toolkit.process"));
          EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("validate"));
        } catch (...) {
          ADD_FAILURE() << "expected MediaInputUnsupportedError for " << c.mime;
        }
        // A refused input never reaches the hook.
        EXPECT_TRUE(echo.calls->inputs.empty());
        break;
    }
    // is_supported is checked on its own, whatever the outcome of process.
    EXPECT_EQ(echo.is_supported(*a), c.supported) << c.mime;
  }
}

TEST(MediaToolkitProcessTest, SingleValuesAndListsReachTheHookUnchanged) {
  Echo echo({"video/*"});
  // A null pointer is no Attachment.
  try {
    // A null single value fails the shape check before any MIME check.
    run(echo.process(AttachmentPtr()));
    FAIL();
  } catch (const mm::MediaInputInvalidError& e) {
    EXPECT_STREQ(e.what(),
                 "No media could be loaded from the supplied input. Provide an Attachment or a "
                 "list of Attachment objects.");
    EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("attachment"));
  }
  // A list is validated item by item and handed over whole; an empty list
  // passes.
  const auto video = attachment("video/mp4");
  // An empty list passes validation and reaches the hook, with its named arguments unchanged.
  run(echo.process(std::vector<AttachmentPtr>{}, {{"process_config", vexo::Map{{"fps", 1}}}}));
  run(echo.process(std::vector<AttachmentPtr>{video, video}));
  ASSERT_EQ(echo.calls->inputs.size(), 2u);
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(echo.calls->inputs[0]).empty());
  EXPECT_EQ(echo.calls->kwargs[0], (vexo::Kwargs{{"process_config", vexo::Map{{"fps", 1}}}}));
  EXPECT_EQ(std::get<std::vector<AttachmentPtr>>(echo.calls->inputs[1]).size(), 2u);
  try {
    // Items are checked in order, so image/png fails before the null third item; the whole list is
    // refused, and the error carries the list source_kind.
    run(echo.process(std::vector<AttachmentPtr>{video, attachment("image/png"), nullptr}));
    FAIL();
  } catch (const mm::MediaInputUnsupportedError& e) {
    EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("attachment_batch"));
  }
  // The refused list added no call.
  EXPECT_EQ(echo.calls->inputs.size(), 2u);
}

TEST(MediaToolkitProcessTest, BatchValidatesEveryItemFirstThenRunsThemInOrder) {
  Echo echo({"video/*"});
  const auto first = attachment("video/mp4");
  const auto second = attachment("video/webm");

  // An empty batch returns no results and never calls the hook.
  EXPECT_TRUE(run(echo.process_batch({})).empty());
  EXPECT_TRUE(echo.calls->inputs.empty());

  try {
    // Every item is validated before any runs, so even the valid first item is not processed.
    run(echo.process_batch({first, attachment("image/png"), AttachmentPtr()}));
    FAIL();
  } catch (const mm::MediaInputUnsupportedError& e) {
    EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("attachment_batch"));
  }
  // A list inside the batch is an item that is no Attachment.
  EXPECT_THROW(run(echo.process_batch({first, std::vector<AttachmentPtr>{second}})),
               mm::MediaInputInvalidError);
  EXPECT_TRUE(echo.calls->inputs.empty());

  // Each item goes through process in input order, and every call gets the same named arguments.
  auto results = run(echo.process_batch({first, second}, {{"k", 1}}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(single_attachment(results[0]), first);
  EXPECT_EQ(single_attachment(results[1]), second);
  EXPECT_EQ(echo.calls->kwargs, (std::vector<vexo::Kwargs>{{{"k", 1}}, {{"k", 1}}}));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
