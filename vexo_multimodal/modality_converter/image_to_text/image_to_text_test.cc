// The converter root and the image converter base: abstract hooks, loggers
// named after the concrete class, source refusals, mapping of loading
// failures and the hand-over to `_convert`.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using vexo_multimodal::schema::TextResult;
using vexo_multimodal::testing::failure_as;
using vexo_multimodal::testing::thrown;
using vexo_multimodal::testing::run;

// Both the root and the image base keep their hooks pure, so neither can be instantiated.
static_assert(std::is_abstract_v<BaseModalityConverter>);
static_assert(std::is_abstract_v<BaseImageToText>);

// Records what `_convert` receives.
class Probe : public testing::WithScriptedLoader<BaseImageToText> {
 public:
  // Delegates to the protected constructor, which also lets DerivedProbe pass its own name.
  Probe() : Probe("Probe") {}

  // One entry per `_convert` call, with its arguments as received.
  struct Seen {
    vexo::Bytes image;
    std::optional<std::string> filename;
    vexo::Kwargs options;
  };
  std::vector<Seen> seen;
  // When set, runs inside `_convert` after the call is recorded, which lets a test throw from the
  // hook.
  std::function<void()> on_convert;

  // Exposes the protected logger's name to the tests.
  const std::string& logger_name() const { return _logger->name(); }
  // Reaches the base's own `_convert` body, past the override.
  auto base_convert_hook() { return BaseImageToText::_convert(vexo::Bytes(), std::nullopt, {}); }
  // Calls the root class's `convert` directly, bypassing the image base.
  auto root_convert() { return BaseModalityConverter::convert(vexo::Value("x")); }

 protected:
  explicit Probe(std::string_view name) : WithScriptedLoader(name) {}

  asio::awaitable<TextResult> _convert(vexo::Bytes image, std::optional<std::string> filename,
                                       vexo::Kwargs options) override {
    seen.push_back({std::move(image), std::move(filename), std::move(options)});
    if (on_convert) on_convert();
    // A fixed result, so tests can tell the hook ran.
    co_return detail::make_text_result("converted", "probe");
  }
};

class DerivedProbe : public Probe {
 public:
  DerivedProbe() : Probe("DerivedProbe") {}
};

// Gives "<missing>" for an absent or non-text key, so a failed expectation shows what went wrong.
std::string text_at(const vexo::Map& m, std::string_view key) {
  const vexo::Value* v = m.find(key);
  return v && v->is_string() ? v->as_string() : "<missing>";
}

class ImageToTextTest : public ::testing::Test {
 protected:
  // Runs convert and returns the exception that escapes it.
  std::exception_ptr convert_failure(vexo::Value source, vexo::Kwargs options = {}) {
    return thrown([&] { run(probe_.convert(std::move(source), std::move(options))); });
  }

  Probe probe_;
  // Captures the logger named "Probe", which is the probe's class name.
  vexo_testing::ScopedLogCapture capture_{vexo_core::LoggerManager().get_logger("Probe")};
};

// Each logger takes the name the concrete class passes up, not a base name.
TEST(ModalityConverterTest, LoggersAreNamedAfterTheConcreteClass) {
  Probe probe;
  DerivedProbe derived;
  EXPECT_EQ(probe.logger_name(), "Probe");
  EXPECT_EQ(derived.logger_name(), "DerivedProbe");
}

// Both base bodies throw NotImplementedError with an empty message when run.
TEST(ModalityConverterTest, BaseBodiesOfAbstractHooksFailWithoutMessage) {
  Probe probe;
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { run(probe.root_convert()); }, [&] { run(probe.base_convert_hook()); }}) {
    const std::exception_ptr failure = thrown(call);
    const auto* error = failure_as<vexo_core::NotImplementedError>(failure);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "");
  }
}

// One source refusal: the cause's type and message, and the source kind expected in the debug
// info.
struct RefusalCase {
  const char* name;
  vexo::Value source;
  bool unsupported;  // MediaInputUnsupportedError instead of MediaInputInvalidError
  const char* source_kind;
  const char* cause_type;
  const char* cause_message;
};

// Eight sources fail validation. None reach the loader or the hook, and nothing is logged, which
// shows the refusals happen before the start line.
TEST_F(ImageToTextTest, RefusesBadSourcesBeforeLoggingOrLoading) {
  const char* kType = "The `source` must be of type `str` or `bytes`.";
  const char* kEmpty = "The `source` cannot be an empty string.";
  const char* kData = "Data URI image sources are not supported by this converter.";
  // No-break and ideographic spaces count as blank, and a data URI is caught in any letter case
  // after leading blanks.
  const RefusalCase cases[] = {
      {"number", vexo::Value(42), false, "other", "TypeError", kType},
      {"list", vexo::Value(vexo::List{vexo::Value("a.png")}), false, "other", "TypeError", kType},
      {"absent", vexo::Value(), false, "other", "TypeError", kType},
      {"empty", vexo::Value(""), false, "string", "ValueError", kEmpty},
      {"white space", vexo::Value(" \t\r\n"), false, "string", "ValueError", kEmpty},
      {"no-break space", vexo::Value("\u00a0\u3000"), false, "string", "ValueError", kEmpty},
      {"data uri", vexo::Value("data:image/png;base64,iVBO"), true, "string", "ValueError", kData},
      {"upper-case data uri after blanks", vexo::Value(" \t\nDaTa:image/png;base64,x"), true,
       "string", "ValueError", kData},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr failure = convert_failure(c.source);
    const auto* error = failure_as<mm::MultimodalError>(failure);
    ASSERT_NE(error, nullptr);
    if (c.unsupported) {
      const auto* unsupported = failure_as<mm::MediaInputUnsupportedError>(failure);
      ASSERT_NE(unsupported, nullptr);
      // The unsupported error lists the accepted input kinds.
      EXPECT_EQ(unsupported->supported_input_kinds(),
                (std::vector<std::string>{"base64", "bytes", "google_drive_url", "http_url", "path",
                                          "s3_uri"}));
    } else {
      ASSERT_NE(failure_as<mm::MediaInputInvalidError>(failure), nullptr);
      // Invalid-input refusals carry the valid-source hint in their message.
      EXPECT_NE(error->message().find("Pass a non-empty path, URL, base64 string, or media bytes."),
                std::string::npos);
    }
    EXPECT_EQ(text_at(error->debug_info, "stage"), "validate");
    EXPECT_EQ(text_at(error->debug_info, "operation"), "modality_converter.convert");
    EXPECT_EQ(text_at(error->debug_info, "source_kind"), c.source_kind);
    // The debug info names the cause's type, which matches the chained cause.
    EXPECT_EQ(text_at(error->debug_info, "error_type"), c.cause_type);
    EXPECT_EQ(vexo_core::exception_type_name(error->cause()), c.cause_type);
    EXPECT_EQ(vexo_core::exception_message(error->cause()), c.cause_message);
  }
  EXPECT_TRUE(probe_.loader.calls.empty());
  EXPECT_TRUE(probe_.seen.empty());
  EXPECT_TRUE(capture_.handler().records().empty());
}

// Leading spaces and a "data:" past the start do not make a data URI, and the source reaches the
// loader exactly as given, without stripping.
TEST_F(ImageToTextTest, PassesSourceUnchangedToTheLoaderWithTheImageAllowList) {
  const std::string url = "  https://host.example/data:x.png";  // "data:" only further inside
  probe_.loader.answer = {vexo::Bytes("png"), "x.png"};
  const TextResult result = run(probe_.convert(vexo::Value(url), {{"language", "id"}}));
  EXPECT_EQ(result.result, "converted");
  ASSERT_EQ(probe_.loader.calls.size(), 1u);
  EXPECT_EQ(probe_.loader.calls[0].source, vexo::Value(url));
  // The image allow-list, in its declared order.
  EXPECT_EQ(probe_.loader.calls[0].allowed_mime_types,
            (std::vector<std::string>{"image/jpeg", "image/png", "image/gif", "image/webp"}));
  ASSERT_EQ(probe_.seen.size(), 1u);
  EXPECT_EQ(probe_.seen[0].image, vexo::Bytes("png"));
  // The loader's file name and the options reach the hook unchanged.
  EXPECT_EQ(probe_.seen[0].filename, "x.png");
  EXPECT_EQ(probe_.seen[0].options, (vexo::Kwargs{{"language", "id"}}));
}

// The start line is one DEBUG record. Text is cut to 50 characters, bytes show only their length
// and a query string is redacted. The quoting switches to double quotes when the text holds a
// single quote.
TEST_F(ImageToTextTest, StartLineShowsABoundedRedactedHint) {
  struct {
    vexo::Value source;
    std::string expected;
  } cases[] = {
      {vexo::Value(std::string(120, 'a')),
       "Starting image-to-text conversion. source_type=str, source='" + std::string(50, 'a') + "'"},
      {vexo::Value(vexo::Bytes(std::string(2048, 'x'))),
       "Starting image-to-text conversion. source_type=bytes, source='<bytes len=2048>'"},
      {vexo::Value("https://host.example/a.png?sig=SECRET"),
       "Starting image-to-text conversion. source_type=str, "
       "source='https://host.example/[REDACTED]'"},
      {vexo::Value("it's"), "Starting image-to-text conversion. source_type=str, source=\"it's\""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so each conversion is judged by its own single record.
    capture_.handler().clear();
    run(probe_.convert(c.source));
    const auto records = capture_.handler().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, vexo_core::DEBUG);
    EXPECT_EQ(records[0].getMessage(), c.expected);
  }
}

// One foreign failure, the library error it should become, and whether an error line is expected.
struct MappingCase {
  const char* name;
  std::exception_ptr thrown;
  const char* raised_type;
  bool logged;
};

// Each foreign failure is tried with both a bytes source and a URL source. The raised error chains
// to the same object, carries the source_read context and hides secrets. Only value and
// unclassified failures log an error line.
TEST_F(ImageToTextTest, MapsForeignLoadingFailuresChainedToThem) {
  // The system_error cases use the generic category, so classify maps them by errno just as it
  // maps the matching core error types.
  const MappingCase cases[] = {
      {"value error", std::make_exception_ptr(vexo_core::ValueError("bad api_key=SECRET")),
       "MediaInputInvalidError", true},
      {"time-out", std::make_exception_ptr(vexo_core::TimeoutError("slow")),
       "MediaSourceReadTimeoutError", false},
      {"missing file", std::make_exception_ptr(vexo_core::FileNotFoundError("gone")),
       "MediaSourceNotFoundError", false},
      {"denied", std::make_exception_ptr(vexo_core::PermissionError("no")),
       "MediaSourceAccessDeniedError", false},
      {"system time-out",
       std::make_exception_ptr(std::system_error(ETIMEDOUT, std::generic_category())),
       "MediaSourceReadTimeoutError", false},
      {"system missing file",
       std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())),
       "MediaSourceNotFoundError", false},
      {"other", std::make_exception_ptr(std::runtime_error("socket reset token=SECRET")),
       "MediaSourceReadError", true},
  };
  // The label is what a source error's message must show: fixed text for bytes, the redacted URL
  // for text.
  struct Source {
    vexo::Value value;
    const char* kind;
    const char* label;
  } sources[] = {{vexo::Value(vexo::Bytes("abc")), "bytes", "image bytes"},
                 {vexo::Value("https://host.example/a.png?sig=SECRET"), "string",
                  "https://host.example/[REDACTED]"}};
  for (const MappingCase& c : cases) {
    for (const Source& s : sources) {
      SCOPED_TRACE(std::string(c.name) + " / " + s.kind);
      capture_.handler().clear();
      probe_.loader.failure = c.thrown;
      const std::exception_ptr failure = convert_failure(s.value);
      const auto* error = failure_as<mm::MultimodalError>(failure);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->type_name(), c.raised_type);
      // The cause is the very failure the loader threw.
      EXPECT_EQ(vexo_core::std_exception(error->cause()), vexo_core::std_exception(c.thrown));
      EXPECT_EQ(text_at(error->debug_info, "stage"), "source_read");
      EXPECT_EQ(text_at(error->debug_info, "component"), "image input");
      EXPECT_EQ(text_at(error->debug_info, "modality"), "image");
      EXPECT_EQ(text_at(error->debug_info, "source_kind"), s.kind);
      // Redaction keeps the secret out of every message.
      EXPECT_EQ(error->message().find("SECRET"), std::string::npos);
      // MediaInputInvalidError carries the valid-image hint instead of the source label, so only
      // the other errors are checked for the label.
      if (!failure_as<mm::MediaInputInvalidError>(failure)) {
        EXPECT_NE(error->message().find(s.label), std::string::npos) << error->message();
      }
      std::vector<std::string> errors;
      for (const auto& r : capture_.handler().records()) {
        if (r.level == vexo_core::ERROR) errors.push_back(r.getMessage());
      }
      // An error line appears only for value and unclassified failures.
      ASSERT_EQ(errors.size(), c.logged ? 1u : 0u);
      if (c.logged) {
        EXPECT_EQ(errors[0].rfind("Failed to retrieve image binary. source_type=", 0), 0u);
        // The logged error text is redacted too.
        EXPECT_NE(errors[0].find("[REDACTED]"), std::string::npos) << errors[0];
        EXPECT_EQ(errors[0].find("SECRET"), std::string::npos) << errors[0];
      }
      // The hook is never reached after a failed load.
      EXPECT_TRUE(probe_.seen.empty());
    }
  }
}

// A library error from the loader is rethrown as itself, with the same reference id and message.
// Its stage is overwritten with source_read and the image context is added.
TEST_F(ImageToTextTest, LibraryErrorsPassAsTheSameObjectWithImageContext) {
  probe_.loader.fail_with(mm::MediaSourceNotFoundError(
      {.source_path = "cat.png", .debug_info = vexo::Map{{"stage", "provider_call"}}}));
  const auto* thrown = failure_as<mm::MediaSourceNotFoundError>(probe_.loader.failure);
  const std::string reference = thrown->reference_id();
  const std::string message = thrown->message();

  const std::exception_ptr failure = convert_failure(vexo::Value("cat.png"));
  const auto* error = failure_as<mm::MediaSourceNotFoundError>(failure);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->reference_id(), reference);
  EXPECT_EQ(error->message(), message);
  EXPECT_EQ(text_at(error->debug_info, "stage"), "source_read");
  EXPECT_EQ(text_at(error->debug_info, "component"), "image input");
  EXPECT_EQ(text_at(error->debug_info, "source_kind"), "string");
  // Only the start line is logged, because convert does not log library errors.
  EXPECT_EQ(capture_.handler().records().size(), 1u);  // the start line only
}

// An aborted-operation system_error passes as the same object, unwrapped and not logged.
TEST_F(ImageToTextTest, CancellationPassesUntouched) {
  probe_.loader.fail_with(std::system_error(asio::error::operation_aborted));
  const std::exception_ptr failure = convert_failure(vexo::Value("cat.png"));
  EXPECT_EQ(vexo_core::std_exception(failure), vexo_core::std_exception(probe_.loader.failure));
  EXPECT_EQ(capture_.handler().records().size(), 1u);
}

// With the real loader, its own refusals arrive as library errors carrying the image context. A
// TIFF is refused as unsupported because it lies outside the four-type allow-list.
TEST_F(ImageToTextTest, RealLoaderRefusalsCarryTheImageContext) {
  probe_.real_loader = true;
  struct {
    const char* name;
    vexo::Value source;
    const char* raised_type;  // null: whichever refusal the loader chooses
    const char* source_kind;
  } cases[] = {
      {"empty bytes", vexo::Value(vexo::Bytes()), nullptr, "bytes"},
      {"tiff bytes", vexo::Value(testing::tiff_bytes()), "MediaInputUnsupportedError", "bytes"},
      {"missing file", vexo::Value("/nonexistent-dir/cat.png"), "MediaSourceNotFoundError",
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr failure = convert_failure(c.source);
    const auto* error = failure_as<mm::MultimodalError>(failure);
    ASSERT_NE(error, nullptr);
    if (c.raised_type) {
      EXPECT_EQ(error->type_name(), c.raised_type);
    }
    EXPECT_EQ(text_at(error->debug_info, "operation"), "modality_converter.convert");
    EXPECT_EQ(text_at(error->debug_info, "stage"), "source_read");
    EXPECT_EQ(text_at(error->debug_info, "modality"), "image");
    EXPECT_EQ(text_at(error->debug_info, "source_kind"), c.source_kind);
  }
  EXPECT_TRUE(probe_.seen.empty());
}

// Bytes arrive without a file name, while a file path brings its base name along.
TEST_F(ImageToTextTest, RealLoaderHandsOverBytesAndFileName) {
  probe_.real_loader = true;
  const vexo::Bytes png = testing::png_bytes();
  const auto dir =
      std::filesystem::temp_directory_path() / ("image_to_text_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "diagram.png";
  std::ofstream(path, std::ios::binary) << png.data;

  run(probe_.convert(vexo::Value(png)));
  run(probe_.convert(vexo::Value(path.string())));
  // Removed before the checks, so a failed assertion does not leave the directory behind.
  std::filesystem::remove_all(dir);

  ASSERT_EQ(probe_.seen.size(), 2u);
  EXPECT_EQ(probe_.seen[0].image, png);
  EXPECT_EQ(probe_.seen[0].filename, std::nullopt);
  EXPECT_EQ(probe_.seen[1].image, png);
  EXPECT_EQ(probe_.seen[1].filename, "diagram.png");
}

// The "filename" option fails with a plain TypeError naming the argument, after one loader call
// and before the hook runs.
TEST_F(ImageToTextTest, FilenameOptionCollidesWithTheLoadedFileName) {
  const std::exception_ptr failure =
      convert_failure(vexo::Value("cat.png"), {{"filename", "other.png"}});
  const auto* error = failure_as<vexo_core::TypeError>(failure);
  ASSERT_NE(error, nullptr);
  // The TypeError is not wrapped into a library error.
  EXPECT_EQ(failure_as<mm::MultimodalError>(failure), nullptr);
  EXPECT_NE(error->message().find("'filename'"), std::string::npos);
  EXPECT_EQ(probe_.loader.calls.size(), 1u);
  EXPECT_TRUE(probe_.seen.empty());
}

// A hook failure passes as the plain runtime_error it is, with no error line beyond the start
// line.
TEST_F(ImageToTextTest, FailuresOfConvertPassUntouched) {
  probe_.on_convert = [] { throw std::runtime_error("hook failed"); };
  const std::exception_ptr failure = convert_failure(vexo::Value("cat.png"));
  const auto* error = failure_as<std::runtime_error>(failure);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(failure_as<mm::MultimodalError>(failure), nullptr);
  EXPECT_STREQ(error->what(), "hook failed");
  EXPECT_EQ(capture_.handler().records().size(), 1u);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
