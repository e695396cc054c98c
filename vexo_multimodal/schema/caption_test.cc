/*
 * Tests Caption and CaptionResult validation: null-to-default rules, type issues per field,
 * superseded option names and their notices, normalisation of multimodal_context items, error
 * types and causes, and merging request options into a result. A fixture installs a fake resolver
 * that records every item it is given and resolves just one path, and it captures deprecation
 * notices by name. The last test instead runs the real resolver inside a coroutine on a one-thread
 * event loop, reading files written to a temporary directory.
 */
#include "vexo_multimodal/schema/caption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "support/records/records_test_util.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::schema {
namespace {

using vexo::records::issues_of;
using vexo_inference::Attachment;
using vexo_inference::AttachmentPtr;
using Issues = std::vector<std::string>;

// Sixteen fixed bytes used as media content. The explicit length keeps the embedded null bytes,
// which a plain literal would cut off.
const vexo::Bytes kPng(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

// Installs a fake resolver and records the notices given.
class CaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notices are reset first, so a notice already given in an earlier test does not hide this
    // test's notice.
    vexo_core::reset_deprecation_notices_for_testing();
    // The fake resolves only /data/cat.png, to kPng named cat.png. Any other item throws a
    // ValueError, the way an unreadable source would.
    previous_ = set_media_resolver_for_testing([this](const vexo::Value& item) {
      resolved_.push_back(item);
      if (item == vexo::Value("/data/cat.png")) {
        return std::pair<vexo::Bytes, std::optional<std::string>>(kPng, "cat.png");
      }
      throw vexo_core::ValueError("No media could be loaded from the supplied input.");
    });
  }
  // Puts back the resolver saved in SetUp, so later tests get the default.
  void TearDown() override { set_media_resolver_for_testing(previous_); }

  std::vector<std::string> notices_;
  // Captures the name of each notice for the life of the fixture.
  vexo_core::ScopedDeprecationHandler capture_{
      [this](const vexo_core::DeprecationNotice& n) { notices_.push_back(n.name); }};
  std::vector<vexo::Value> resolved_;
  MediaResolver previous_;
};

TEST_F(CaptionTest, DefaultsAndNullReplacements) {
  Caption a = Caption::model_validate(vexo::Map{});
  EXPECT_EQ(a.model_dump(), (vexo::Map{{"text_one_liner", "not_given"},
                                       {"text_context", "not_given"},
                                       {"domain_knowledge", "not_given"},
                                       {"number_of_captions", 5},
                                       {"language", "Indonesian"},
                                       {"media_metadata", vexo::Map{}},
                                       {"multimodal_context", vexo::List{}},
                                       {"output_schema", "not_given"},
                                       {"schema_description", "not_given"}}));
  // Defaults come from the field initialisers, so no field counts as set.
  EXPECT_TRUE(a.fields_set().empty());

  Caption b = Caption::model_validate({{"language", nullptr},
                                       {"text_context", ""},
                                       {"number_of_captions", nullptr},
                                       {"media_metadata", nullptr},
                                       {"multimodal_context", nullptr},
                                       {"use_metadata", true},
                                       {"formatter_kwargs", vexo::Map{}}});
  // language given as null becomes "not_given", not "Indonesian": the null hook supplies
  // "not_given" rather than the field's own default.
  EXPECT_EQ(b.language, "not_given");
  EXPECT_EQ(b.text_context, "");
  EXPECT_EQ(b.number_of_captions, 5);
  EXPECT_TRUE(b.media_metadata.empty());
  EXPECT_TRUE(b.multimodal_context.empty());
  EXPECT_FALSE(b.has("use_metadata"));
  // The five known keys that were given count as set, even where null was turned into a default.
  // use_metadata and formatter_kwargs are dropped.
  EXPECT_EQ(b.model_dump({.exclude_unset = true}).size(), 5u);
  EXPECT_EQ(Caption::model_validate({{"number_of_captions", 1}}).number_of_captions, 1);

  // The cases cover these rules: 0 breaks the ge=1 bound, and 2.5 is rejected rather than
  // truncated. Null in a field without a null hook is a type issue. Issues come in field order.
  struct Case {
    vexo::Map input;
    Issues issues;
  } cases[] = {
      {{{"number_of_captions", 0}}, {"greater_than_equal@number_of_captions"}},
      {{{"number_of_captions", 2.5}}, {"int_from_float@number_of_captions"}},
      {{{"output_schema", nullptr}}, {"string_type@output_schema"}},
      {{{"schema_description", nullptr}, {"domain_knowledge", 3}},
       {"string_type@domain_knowledge", "string_type@schema_description"}},
      {{{"media_metadata", vexo::List{}}}, {"dict_type@media_metadata"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(issues_of([&] { Caption::model_validate(c.input); }), c.issues)
        << vexo::repr(c.input);
  }
}

TEST_F(CaptionTest, SupersededNamesGiveNoticesAndYieldToCurrentNames) {
  // The old name alone fills the current field and gives one notice named after the old option.
  EXPECT_EQ(Caption::model_validate({{"image_one_liner", "a"}}).text_one_liner, "a");
  EXPECT_EQ(notices_, std::vector<std::string>{"_warn_deprecated_image_one_liner"});

  // Reset so that image_one_liner gives a notice again below.
  vexo_core::reset_deprecation_notices_for_testing();
  notices_.clear();
  Caption both = Caption::model_validate({{"image_one_liner", "a"}, {"text_one_liner", "b"}});
  EXPECT_EQ(both.text_one_liner, "b");
  // Giving both names still produces exactly one notice.
  EXPECT_EQ(notices_.size(), 1u);

  // image_description null is renamed first, and the null hook then turns it into "not_given". The
  // field counts as set under its current name.
  Caption renamed = Caption::model_validate({{"image_description", nullptr},
                                             {"image_metadata", vexo::Map{{"k", 1}}},
                                             {"attachments_context", vexo::List{kPng}}});
  EXPECT_EQ(renamed.text_context, "not_given");
  EXPECT_EQ(renamed.media_metadata, (vexo::Map{{"k", 1}}));
  ASSERT_EQ(renamed.multimodal_context.size(), 1u);
  EXPECT_EQ(std::get<AttachmentPtr>(renamed.multimodal_context[0])->data, kPng);
  EXPECT_TRUE(renamed.is_set("text_context"));
  // Notices build up in kSuperseded order, because nothing resets them after the record with both
  // names.
  EXPECT_EQ(notices_,
            (std::vector<std::string>{
                "_warn_deprecated_image_one_liner", "_warn_deprecated_image_description",
                "_warn_deprecated_image_metadata", "_warn_deprecated_attachments_context"}));
}

TEST_F(CaptionTest, ContextItemsBecomeAttachmentsOrText) {
  const AttachmentPtr given = Attachment::from_bytes(kPng, "given.png");
  const std::string sentence = "A quiet street at dawn.";
  // Five items cover every branch: an attachment value, raw bytes, a sentence the fake cannot
  // resolve, a path it can resolve, and an empty string.
  Caption c =
      Caption::model_validate({{"multimodal_context", vexo::List{Attachment::to_value(given), kPng,
                                                                 sentence, "/data/cat.png", ""}}});
  ASSERT_EQ(c.multimodal_context.size(), 5u);
  EXPECT_EQ(std::get<AttachmentPtr>(c.multimodal_context[0]), given);
  EXPECT_EQ(std::get<AttachmentPtr>(c.multimodal_context[1])->data, kPng);
  EXPECT_EQ(std::get<std::string>(c.multimodal_context[2]), sentence);
  EXPECT_EQ(std::get<AttachmentPtr>(c.multimodal_context[3])->filename, "cat.png");
  EXPECT_EQ(std::get<std::string>(c.multimodal_context[4]), "");
  // Attachments and bytes cost no resolution.
  EXPECT_EQ(resolved_, (std::vector<vexo::Value>{sentence, "/data/cat.png", ""}));

  struct Case {
    vexo::Value context;
    std::string message;
  } cases[] = {
      {"lone string", "Unsupported multimodal_context type: <class 'str'>"},
      {kPng, "Unsupported multimodal_context type: <class 'bytes'>"},
      {vexo::Map{}, "Unsupported multimodal_context type: <class 'dict'>"},
      {vexo::List{sentence, 42}, "Unsupported item type in multimodal_context: <class 'int'>"},
  };
  // Each case pairs an invalid number_of_captions with the bad context. A TypeError rather than a
  // ValidationError shows that the context hook's error escapes instead of being collected into
  // issues.
  for (const Case& k : cases) {
    try {
      // The invalid number of captions is not what is reported.
      Caption::model_validate({{"number_of_captions", 0}, {"multimodal_context", k.context}});
      ADD_FAILURE() << k.message;
    } catch (const vexo::records::ValidationError&) {
      ADD_FAILURE() << "validation error instead of " << k.message;
    } catch (const vexo_core::TypeError& e) {
      EXPECT_EQ(e.message(), k.message);
    }
  }
  // The cause of an unresolvable item is the resolver's error.
  try {
    // 42 is not an attachment, bytes or a string, so the fake resolver's error becomes the cause
    // of the TypeError.
    Caption::model_validate({{"multimodal_context", vexo::List{42}}});
  } catch (const vexo_core::TypeError& e) {
    EXPECT_EQ(vexo_core::exception_message(e.cause()),
              "No media could be loaded from the supplied input.");
  }
}

TEST_F(CaptionTest, ResolutionRunsDespiteEarlierFailuresAndCancellationPassesThrough) {
  // The path is still resolved even though number_of_captions has already failed, as the single
  // entry in resolved_ shows.
  EXPECT_EQ(issues_of([] {
              Caption::model_validate(
                  {{"number_of_captions", 0}, {"multimodal_context", vexo::List{"/data/cat.png"}}});
            }),
            Issues{"greater_than_equal@number_of_captions"});
  EXPECT_EQ(resolved_.size(), 1u);

  // An ECANCELED system_error counts as cancellation. Even for the string item "x" it therefore
  // reaches the caller unchanged instead of being kept as text.
  set_media_resolver_for_testing(
      [](const vexo::Value&) -> std::pair<vexo::Bytes, std::optional<std::string>> {
        throw std::system_error(ECANCELED, std::generic_category());
      });
  EXPECT_THROW(Caption::model_validate({{"multimodal_context", vexo::List{"x"}}}),
               std::system_error);
}

TEST_F(CaptionTest, CaptionResultKeepsCaptionsAndTakesOptionsByCopy) {
  struct Case {
    vexo::Value captions;
    std::size_t alternative;
  } kept[] = {{"one", 0},
              {vexo::List{"a", "b"}, 1},
              {vexo::Map{{"image_type", "chart"}, {"scores", vexo::List{1, 2}}}, 2}};
  // Each captions shape keeps its alternative index and comes back unchanged through get, while
  // the inherited Caption defaults still apply.
  for (const Case& k : kept) {
    CaptionResult r = CaptionResult::model_validate({{"captions", k.captions}});
    EXPECT_EQ(r.captions.index(), k.alternative);
    EXPECT_EQ(r.get("captions"), k.captions);
    EXPECT_EQ(r.language, "Indonesian");
    EXPECT_EQ(r.number_of_captions, 5);
  }
  EXPECT_EQ(issues_of([] { CaptionResult::model_validate(vexo::Map{}); }),
            Issues{"missing@captions"});
  EXPECT_EQ(issues_of([] {
              CaptionResult::model_validate({{"captions", vexo::List{1, 2}}});
            }),
            (Issues{"string_type@captions.0", "string_type@captions.1"}));
  // Null matches none of the three alternatives, which gives a single union issue.
  EXPECT_EQ(issues_of([] {
              CaptionResult::model_validate({{"captions", nullptr}});
            }),
            Issues{"union_type@captions"});

  // The inherited validators include the rename of superseded names and its notice.
  CaptionResult legacy =
      CaptionResult::model_validate({{"captions", "c"}, {"image_one_liner", "x"}});
  EXPECT_EQ(legacy.text_one_liner, "x");
  EXPECT_EQ(notices_, std::vector<std::string>{"_warn_deprecated_image_one_liner"});

  Caption request = Caption::model_validate({{"language", "English"},
                                             {"number_of_captions", 2},
                                             {"multimodal_context", vexo::List{kPng}}});
  CaptionResult formatted = CaptionResult::model_validate({{"captions", vexo::List{"a"}}});
  // model_copy applies the request's dumped options over the result. Leaving out
  // multimodal_context keeps the result's empty context, and captions stay as they were.
  CaptionResult merged =
      formatted.model_copy(request.model_dump({.exclude = {"multimodal_context"}}));
  EXPECT_EQ(merged.language, "English");
  EXPECT_EQ(merged.number_of_captions, 2);
  EXPECT_EQ(std::get<1>(merged.captions), std::vector<std::string>{"a"});
  EXPECT_TRUE(merged.multimodal_context.empty());
}

// Context items through the real media-source resolver, with the record
// built inside a coroutine on a one-thread event loop: the blocking
// resolution must complete without that loop.
TEST(CaptionResolverTest, ReadsLocalMediaWithoutTheCallersLoop) {
  namespace fs = std::filesystem;
  // A directory name per process keeps runs in separate processes from colliding.
  const fs::path dir = fs::temp_directory_path() / ("caption_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path png = dir / "cat.png";
  const fs::path pdf = dir / "doc.pdf";
  std::ofstream(png, std::ios::binary) << kPng.data;
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  // The same image given as a path string and as a path object, plus a PDF that the default
  // allow-list rejects.
  const vexo::List items{png.string(), vexo::Value::object(std::make_shared<fs::path>(png)),
                         pdf.string()};

  // With one thread, the coroutine blocks the loop while it resolves, so the real resolver has to
  // finish on its own thread.
  asio::io_context loop(1);
  auto build = [&]() -> asio::awaitable<Caption> {
    co_return Caption::model_validate({{"multimodal_context", items}});
  };
  // use_future lets the test collect the record once run returns.
  std::future<Caption> built = asio::co_spawn(loop, build(), asio::use_future);
  loop.run();
  const Caption c = built.get();
  // The directory is removed before the assertions, so a failing ASSERT leaves no files behind.
  fs::remove_all(dir);

  ASSERT_EQ(c.multimodal_context.size(), 3u);
  // The path string and the path object both resolve to the file's bytes and name.
  for (std::size_t i = 0; i < 2; ++i) {
    const AttachmentPtr a = std::get<AttachmentPtr>(c.multimodal_context[i]);
    EXPECT_EQ(a->data, kPng);
    EXPECT_EQ(a->filename, "cat.png");
  }
  // The default allow-list admits images and videos only.
  EXPECT_EQ(std::get<std::string>(c.multimodal_context[2]), pdf.string());
}

}  // namespace
}  // namespace vexo_multimodal::schema
