// The flows module: the guard around component calls (what passes untouched,
// what is translated, with which wording, what never leaks from the caught
// error), the context attachments byte for byte, the frame windows, the
// captioner adaptation and the direct flow.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <stdexcept>
#include <system_error>

#include "platform/vexo_inference/exceptions.h"
#include "support/records/validation_error.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_test_support.h"
#include "vexo_multimodal/schema/caption.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

// Every faked error carries this text. translated() checks that the text never appears in a
// translated message or its diagnostics, so any wording that copied the caught error's text would
// fail those checks.
constexpr const char* kSecret = "/home/user/secret/path.mp4";

// A time-out subclass with its own type name. Its case shows that the time-out wording follows the
// TimeoutError base, while the reported error_type is this subclass's type_name.
class DeadlineError : public vexo_core::TimeoutError {
 public:
  using TimeoutError::TimeoutError;
  std::string type_name() const override { return "DeadlineError"; }
};
// A library error that is also a time-out: passes as it is.
class LibraryTimeout : public vexo_core::BaseError, public vexo_core::TimeoutError {
 public:
  // Only the BaseError base receives the text. The TimeoutError base is default-constructed,
  // because it is not in the initializer list.
  LibraryTimeout() : BaseError(kSecret) {}
  std::string type_name() const override { return "LibraryTimeout"; }
};

// Stands in for the guarded component call. It rethrows `e` when one is given and otherwise
// completes with 42, which the pass-through test reads back to show that the guard returns the
// body's value.
asio::awaitable<int> throws(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
  co_return 42;
}

// Runs `throws(e)` to completion through _wrap_unexpected_errors and returns whatever left the
// guard. The defaults name the segmentation task and the segmenter, with no invoker scope.
std::exception_ptr guarded(std::exception_ptr e, std::string task = "video segmentation",
                           std::string component = "segmenter",
                           std::optional<InvokerErrorScope> scope = std::nullopt) {
  try {
    vexo::testing::run(_wrap_unexpected_errors<int>(task, component, scope, throws(e)));
  } catch (...) {
    return std::current_exception();
  }
  // Reached only when the guard let the body finish. The test is marked failed, and the null
  // result then compares unequal to any expected error.
  ADD_FAILURE() << "the guarded block should have failed";
  return nullptr;
}

// Holds the observable parts of a translated error, so that table cases can compare them field by
// field.
struct Translated {
  std::string type;
  std::string code;
  std::string message;
  vexo::Map debug_info;
};

// Rethrows the guard's result and requires a MultimodalError. Any other exception type escapes
// this helper and fails the calling test. On the way it checks the cause and that the caught
// error's text appears nowhere.
Translated translated(const std::exception_ptr& mapped, const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(mapped);
  } catch (const exceptions::MultimodalError& e) {
    // EXPECT_EQ on exception_ptr compares identity, so the cause must refer to the very exception
    // object the component threw, not just an equal one.
    EXPECT_EQ(dynamic_cast<const vexo_core::Exception&>(e).cause(), caught);
    vexo::Value info(e.debug_info);
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos) << e.what();
    // The diagnostics are searched through their repr, so nested values are covered too.
    EXPECT_EQ(vexo::repr(info).find(kSecret), std::string::npos);
    return {e.type_name(), std::string(e.code()), e.what(), info.as_map()};
  }
}

// The diagnostics hold `want`'s entries (the error model adds its own).
void expect_holds(const vexo::Map& got, const vexo::Map& want) {
  // Only `want`'s keys are checked, and extra keys in `got` are allowed. A missing key makes
  // ASSERT_TRUE return from this helper, so later keys are then left unchecked.
  for (const auto& [key, value] : want) {
    const vexo::Value* have = got.find(key);
    ASSERT_TRUE(have) << key;
    // Comparing repr strings checks both the value and how it prints.
    EXPECT_EQ(vexo::repr(*have), vexo::repr(value)) << key;
  }
}

// Builds the diagnostics a translated error is expected to carry: fixed operation, modality and
// source kind, plus the given stage ("process" or "result" here) and the error's type name.
vexo::Map context(std::string_view stage, std::string_view error_type) {
  vexo::Map m;
  m.set("operation", "modality_converter.convert");
  m.set("stage", stage);
  m.set("modality", "video");
  m.set("source_kind", "attachment");
  m.set("error_type", error_type);
  return m;
}

// Each ordinary error becomes one library error whose message names the task and component but
// none of the error's own text. ValidationError takes the result wording with stage "result".
// TimeoutError and its subclass take the time-out wording. Anything else takes the generic failure
// wording. error_type is the type name, e.g. "runtime_error" for std::runtime_error.
TEST(WrapUnexpectedErrorsTest, TranslatesOrdinaryErrorsOnceWithTheirClassNameOnly) {
  struct Case {
    const char* task;
    const char* component;
    std::exception_ptr error;
    Translated want;
  };
  const Case cases[] = {
      {"video segmentation", "segmenter", std::make_exception_ptr(vexo_core::TimeoutError(kSecret)),
       {"MediaOperationTimeoutError", "VEXO-MM-OPERATION-TIMEOUT",
        "The video segmentation operation failed due to timeout: the segmenter exceeded its time "
        "limit. Retry the request, or increase the segmenter's time limit.",
        context("process", "TimeoutError")}},
      {"video segmentation", "segmenter", std::make_exception_ptr(DeadlineError(kSecret)),
       {"MediaOperationTimeoutError", "VEXO-MM-OPERATION-TIMEOUT",
        "The video segmentation operation failed due to timeout: the segmenter exceeded its time "
        "limit. Retry the request, or increase the segmenter's time limit.",
        context("process", "DeadlineError")}},
      {"video caption", "video captioner",
       std::make_exception_ptr(vexo::records::ValidationError(kSecret, {})),
       {"MediaResultOperationError", "VEXO-MM-OPERATION-INVALID-RESULT",
        "The video caption result is missing or has an unexpected format. The video captioner "
        "returned data in an unexpected format. Check the video captioner output.",
        context("result", "ValidationError")}},
      {"keyframe extraction", "keyframe extractor",
       std::make_exception_ptr(vexo_core::KeyError(kSecret)),
       {"MediaOperationFailedError", "VEXO-MM-OPERATION-FAILED",
        "The keyframe extraction operation failed: the keyframe extractor failed unexpectedly. "
        "Check the media input and processing options, then try again.",
        context("process", "KeyError")}},
      {"hybrid video caption", "caption flow", std::make_exception_ptr(std::runtime_error(kSecret)),
       {"MediaOperationFailedError", "VEXO-MM-OPERATION-FAILED",
        "The hybrid video caption operation failed: the caption flow failed unexpectedly. Check "
        "the media input and processing options, then try again.",
        context("process", "runtime_error")}},
  };
  // The same translated() and expect_holds checks run for every case. SCOPED_TRACE tags each
  // failure with the expected message, so the failing case can be told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.message);
    Translated got = translated(guarded(c.error, c.task, c.component), c.error);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.message, c.want.message);
    expect_holds(got.debug_info, c.want.debug_info);
  }
}

// Library errors, a library error that is also a time-out, an invoker error, asio cancellation and
// a thrown int all leave the guard as the same exception_ptr. This holds even inside the video
// caption invoker scope. A body that returns normally passes its value through.
TEST(WrapUnexpectedErrorsTest, LibraryErrorsCancellationAndForeignThrowsPassUnchanged) {
  auto library = std::make_exception_ptr(
      exceptions::MediaOperationFailedError({.task = "frame extraction", .reason = "bad"}));
  auto library_timeout = std::make_exception_ptr(LibraryTimeout());
  auto invoker = std::make_exception_ptr(
      vexo_inference::ProviderAuthError("GoogleLMInvoker", kSecret));
  // Cancellation is modelled as a std::system_error carrying asio's operation_aborted code.
  auto cancelled = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  // A throw that is not a std::exception at all is also passed through untranslated.
  auto foreign = std::make_exception_ptr(7);
  // The video caption scope is given, so this also shows that in-scope invoker errors such as
  // ProviderAuthError are not reworded.
  for (const auto& e : {library, library_timeout, invoker, cancelled, foreign}) {
    EXPECT_EQ(guarded(e, "video caption", "video captioner",
                      video_caption_error_handling::VIDEO_CAPTION_SCOPE()),
              e)
        << "the very same object leaves the guard";
  }
  // With no error thrown and no scope, the guard yields the body's 42.
  EXPECT_EQ(vexo::testing::run(_wrap_unexpected_errors<int>("t", "c", std::nullopt, throws(nullptr))),
            42);
}

// Calls _unexpected_error directly. Inside TRANSCRIPTION_SCOPE, APIConnectionError gets the
// language-model-provider wording, which names the error type. Without a scope, the same error
// gets the component's generic wording.
TEST(UnexpectedErrorTest, InvokerErrorsAreWordedOnlyInsideAnInvokerScope) {
  auto invoker = std::make_exception_ptr(vexo_inference::APIConnectionError("GoogleLMInvoker", kSecret));
  Translated worded = translated(
      _unexpected_error("audio transcription", "transcriber", invoker, detail::TRANSCRIPTION_SCOPE()),
      invoker);
  EXPECT_EQ(worded.type, "MediaOperationFailedError");
  // rfind with position 0 is a prefix test: it returns 0 only when the message starts with the
  // given text. Only the opening of the message is fixed here.
  EXPECT_EQ(worded.message.rfind("The audio transcription operation failed: the language model "
                                 "provider raised APIConnectionError.", 0),
            0u)
      << worded.message;
  expect_holds(worded.debug_info, context("process", "APIConnectionError"));

  // No scope argument is passed, so the invoker wording must not be used.
  Translated plain = translated(_unexpected_error("video segmentation", "segmenter", invoker), invoker);
  EXPECT_EQ(plain.message,
            "The video segmentation operation failed: the segmenter failed unexpectedly. Check the "
            "media input and processing options, then try again.");

  // An invoker time-out goes to the invoker wording inside a scope, and is an
  // ordinary time-out outside one.
  auto api_timeout = std::make_exception_ptr(vexo_inference::APITimeoutError("GoogleLMInvoker", kSecret));
  // Inside IMAGE_CAPTION_SCOPE, APITimeoutError gets the generic media time-limit wording, which
  // names neither the task nor the component.
  EXPECT_EQ(translated(_unexpected_error("image caption", "image captioner", api_timeout,
                                         detail::IMAGE_CAPTION_SCOPE()),
                       api_timeout)
                .message,
            "Media processing exceeded its time limit. Reduce media size or adjust the processing "
            "limit.");
}

// The repr fixes both the values and the key order of the result diagnostics: operation, stage,
// modality, source_kind. The process diagnostics differ at least in stage.
TEST(FlowConstantsTest, DebugInfoKeysKeepTheirOrder) {
  EXPECT_EQ(vexo::repr(vexo::Value(detail::RESULT_DEBUG_INFO())),
            "{'operation': 'modality_converter.convert', 'stage': 'result', 'modality': 'video', "
            "'source_kind': 'attachment'}");
  EXPECT_EQ(detail::PROCESS_DEBUG_INFO().find("stage")->as_string(), "process");
}

// --- context attachments ---------------------------------------------------------

std::string text_of(const vexo_inference::AttachmentPtr& a) { return a->data.data; }

TEST(ContextAttachmentTest, WritesTranscriptsAndCaptionsAsPythonJsonByteForByte) {
  const std::vector<vexo_core::AudioTranscript> transcripts{
      {.text = "halo", .start_time = 0, .end_time = 1.5, .lang_id = "id"},
      {.text = "caf\u00e9 \"x\"\n\x01", .start_time = 1.5, .end_time = 1e-05}};
  auto built = _build_transcript_attachment(transcripts);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0]->filename, "transcripts.json");
  EXPECT_EQ(text_of(built[0]),
            "[\n"
            "  {\n"
            "    \"text\": \"halo\",\n"
            "    \"start_time\": 0.0,\n"
            "    \"end_time\": 1.5,\n"
            "    \"lang_id\": \"id\"\n"
            "  },\n"
            "  {\n"
            "    \"text\": \"caf\u00e9 \\\"x\\\"\\n\\u0001\",\n"
            "    \"start_time\": 1.5,\n"
            "    \"end_time\": 1e-05,\n"
            "    \"lang_id\": null\n"
            "  }\n"
            "]");

  // The captions attachment writes the description first, then the captions list. Its filename is
  // whatever name the caller passes.
  auto captions = _build_previous_captions_attachment({"A", "cr\u00e8me"}, "Earlier captions.",
                                                      PREVIOUS_SEGMENT_CAPTIONS_FILENAME);
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0]->filename, "previous_segment_captions.json");
  EXPECT_EQ(text_of(captions[0]),
            "{\n  \"description\": \"Earlier captions.\",\n  \"captions\": [\n    \"A\",\n    "
            "\"cr\u00e8me\"\n  ]\n}");

  // Empty input produces no attachment at all rather than an empty file.
  EXPECT_TRUE(_build_transcript_attachment({}).empty());
  EXPECT_TRUE(_build_previous_captions_attachment({}, "anything", "any.json").empty());
}

// A single attachment becomes a one-element list, a list keeps its order, and a null pointer gives
// an empty list.
TEST(ContextAttachmentTest, ProcessorOutputBecomesAList) {
  auto a = testing::media("video/mp4");
  auto b = testing::media("video/mp4");
  EXPECT_EQ(_to_attachment_list(a), (std::vector<vexo_inference::AttachmentPtr>{a}));
  EXPECT_EQ(_to_attachment_list(std::vector<vexo_inference::AttachmentPtr>{b, a}),
            (std::vector<vexo_inference::AttachmentPtr>{b, a}));
  EXPECT_TRUE(_to_attachment_list(vexo_inference::AttachmentPtr()).empty());
}

// The file names (or JSON caption lists) that a frame context lists, in order.
std::vector<std::string> context_names(const vexo::Kwargs& kwargs) {
  // Callers must pass kwargs that hold multimodal_context as a list, since the key's lookup result
  // is dereferenced without a check. Items that are not attachments are recorded as "text:". A
  // previous-captions attachment is reduced to its text from the "captions" key onward, so the
  // description wording is not part of the comparison.
  std::vector<std::string> names;
  for (const vexo::Value& item : kwargs.find("multimodal_context")->as_list()) {
    auto a = vexo_inference::Attachment::from_value(item);
    if (!a) {
      names.push_back("text:" + item.as_string());
    } else if (a->filename == PREVIOUS_CAPTIONS_FILENAME) {
      std::string text = a->data.data;
      names.push_back("captions:" + text.substr(text.find("\"captions\"")));
    } else {
      names.push_back(a->filename);
    }
  }
  return names;
}

// Names frames in the half-open range [from, to), zero-padded to six digits (7 gives
// frame_000007.jpg). These names match FakeFrameSampler's.
std::vector<std::string> frame_names(std::size_t from, std::size_t to) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < to; ++i) {
    std::string n = std::to_string(i);
    names.push_back("frame_" + std::string(6 - n.size(), '0') + n + ".jpg");
  }
  return names;
}

// Runs the fake sampler on a dummy video and returns its n frames as a list.
std::vector<vexo_inference::AttachmentPtr> frames_of(std::size_t n) {
  testing::FakeFrameSampler sampler(n);
  return _to_attachment_list(testing::run(sampler.process(testing::media("video/mp4"))));
}

// For frame index i, the context holds frames max(0, i-9) to i-1, then the previous captions (only
// the last ten, and only if any exist), then the caller's own context. Worked numbers: index 0
// gets nothing, 9 gets frames 0–8, 25 gets 16–24, and 3 with twelve captions gets frames 0–2 plus
// c2..c11.
TEST(FrameContextTest, TakesTheNinePrecedingFramesTheLastTenCaptionsThenTheCallersContext) {
  const auto frames = frames_of(30);
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("c" + std::to_string(i));
  const std::string last_ten =
      "captions:\"captions\": [\n    \"c2\",\n    \"c3\",\n    \"c4\",\n    \"c5\",\n    \"c6\",\n"
      "    \"c7\",\n    \"c8\",\n    \"c9\",\n    \"c10\",\n    \"c11\"\n  ]\n}";
  struct Case {
    std::size_t index;
    std::optional<std::vector<std::string>> captions;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, std::nullopt, {}},
      {9, std::vector<std::string>{}, frame_names(0, 9)},
      {25, std::nullopt, frame_names(16, 25)},
      {3, twelve, [&] { auto v = frame_names(0, 3); v.push_back(last_ten); return v; }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_names(_build_frame_context_kwargs(c.index, frames, {}, c.captions)), c.want)
        << "frame " << c.index;
  }

  // The caller's multimodal_context comes last, and other keys such as language are copied
  // through. A null multimodal_context is rejected with TypeError.
  const vexo::Kwargs caller{{"language", "English"}, {"multimodal_context", vexo::List{"a note"}}};
  // A repr snapshot taken before the call, so that any change to the caller's mapping shows up.
  const std::string before = vexo::repr(vexo::Value(caller));
  vexo::Kwargs built = _build_frame_context_kwargs(2, frames, caller, std::vector<std::string>{"first"});
  EXPECT_EQ(context_names(built),
            (std::vector<std::string>{"frame_000000.jpg", "frame_000001.jpg",
                                      "captions:\"captions\": [\n    \"first\"\n  ]\n}", "text:a note"}));
  EXPECT_EQ(vexo::repr(vexo::Value(caller)), before) << "the caller's mapping is left alone";
  EXPECT_EQ(built.find("language")->as_string(), "English");
  EXPECT_THROW(_build_frame_context_kwargs(1, frames, {{"multimodal_context", vexo::Value()}}),
               vexo_core::TypeError);
}

// --- captioner adaptation ---------------------------------------------------------

using testing::ScriptedImageCaptioner;
using testing::ScriptedVideoCaptioner;
using testing::text_result;

// With strides of ten frames, each full stride contributes its last frame: 9, 19, 29. A video with
// fewer than ten frames uses its last frame (1 gives 0, 9 gives 8). Frames left after the last
// full stride are dropped, so 25 frames give 9 and 19. Zero frames give none.
TEST(CaptionSourceTest, FrameCaptionIndicesAreTheLastFrameOfEachFullStride) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {{0, {}},  {1, {0}},      {9, {8}},      {10, {9}},
                        {19, {9}}, {20, {9, 19}}, {25, {9, 19}}, {30, {9, 19, 29}}};
  for (const Case& c : cases) EXPECT_EQ(_frame_caption_indices(c.frames), c.indices) << c.frames;
}

// A video captioner is used whenever present, even for image/jpeg, and then a mime warning is
// logged. With only an image captioner, a non-"video/mp4" type (empty, or "VIDEO/mp4" in capitals)
// goes straight to the image captioner. "video/mp4" goes through sampled frames with a warning.
// With no captioner there is no answer.
TEST(CaptionSourceTest, ChoosesTheCaptionerByTheSourceAndTheComponents) {
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  auto image = std::make_shared<ScriptedImageCaptioner>();
  auto sampler = std::make_shared<testing::FakeFrameSampler>(3);
  struct Case {
    const char* mime_type;
    bool with_video, with_image;
    const char* path;  // "video", "image", "frames" or "none"
    bool warns;
  };
  const Case cases[] = {
      {"video/mp4", true, true, "video", false},   {"image/jpeg", true, false, "video", true},
      {"", true, false, "video", false},           {"", false, true, "image", false},
      {"VIDEO/mp4", false, true, "image", false},  {"video/mp4", false, true, "frames", true},
      {"video/mp4", false, false, "none", false},  {"image/png", false, false, "none", false},
  };
  for (const Case& c : cases) {
    // The same captioners and sampler serve every case, so their recorded calls are reset each
    // time.
    video->calls.clear();
    image->calls.clear();
    sampler->calls = 0;
    FlowContext ctx = testing::context_with(
        {.video_captioner = c.with_video ? video : nullptr, .image_captioner = c.with_image ? image : nullptr},
        sampler);
    vexo_testing::ScopedLogCapture capture(ctx.logger);
    auto answer = testing::run(_caption_source(ctx, testing::media(c.mime_type, "source bytes"), {}));
    const std::string path = c.path;
    // An empty optional is expected only when no captioner exists.
    EXPECT_EQ(answer.has_value(), path != "none") << c.mime_type;
    EXPECT_EQ(video->calls.size(), path == "video" ? 1u : 0u) << c.mime_type;
    EXPECT_EQ(sampler->calls, path == "frames" ? 1u : 0u) << c.mime_type;
    // The frames path expects exactly one image call, because three sampled frames give the single
    // index 2.
    EXPECT_EQ(image->calls.size(), path == "image" || path == "frames" ? 1u : 0u) << c.mime_type;
    if (path == "video" || path == "image") {
      const auto& call = path == "video" ? video->calls[0] : image->calls[0];
      // The captioner receives the attachment's raw bytes as its source.
      EXPECT_EQ(call.source.as_bytes().data, "source bytes") << "the bytes, not the attachment";
    }
    bool warned = false;
    // Counts as a warning if any captured message mentions "mime type" or "Auto-regressing".
    for (const auto& m : capture.handler().messages()) warned |= m.find("mime type") != std::string::npos ||
                                                                   m.find("Auto-regressing") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.mime_type;
    // The exact wording is fixed only for the case of a video captioner given an image mime type,
    // where the warning is the first message.
    if (path == "video" && c.warns) {
      EXPECT_EQ(capture.handler().messages()[0],
                "Input is a segment/image with mime type 'image/jpeg', where it should be a video "
                "mime type instead. Proceeding with caution.");
    }
  }
}

// 25 frames give the indices 9 and 19. Each call receives that frame's bytes and the nine frames
// before it. The second call also receives the first caption, and the caller's note comes last.
// The summary joins the captions with one space. In the expected times each segment runs from its
// first frame's offset to one second past its captioned frame (at fps 1: 0–10, 10–20). Each
// segment has one keyframe at the captioned frame.
TEST(CaptionSourceTest, AnImageCaptionerCaptionsOneFramePerStrideWithContext) {
  auto image = std::make_shared<ScriptedImageCaptioner>();
  image->reply = [](std::size_t call) { return text_result(call == 0 ? "a cat sits" : "a cat jumps"); };
  FlowContext ctx = testing::context_with({.image_captioner = image},
                                          std::make_shared<testing::FakeFrameSampler>(25));
  auto answer = testing::run(_caption_video_with_image_captioner(
      ctx, testing::media("video/mp4"), {{"multimodal_context", vexo::List{"a note"}}}));

  ASSERT_EQ(image->calls.size(), 2u);
  EXPECT_EQ(image->calls[0].source.as_bytes().data, "jpeg 9");
  EXPECT_EQ(image->calls[1].source.as_bytes().data, "jpeg 19");
  auto first = frame_names(0, 9);
  first.push_back("text:a note");
  EXPECT_EQ(context_names(image->calls[0].kwargs), first);
  auto second = frame_names(10, 19);
  second.push_back("captions:\"captions\": [\n    \"a cat sits\"\n  ]\n}");
  second.push_back("text:a note");
  EXPECT_EQ(context_names(image->calls[1].kwargs), second);

  EXPECT_EQ(answer.video_summary, "a cat sits a cat jumps");
  ASSERT_EQ(answer.segments.size(), 2u);
  EXPECT_EQ(answer.segments[0].start_time, 0.0);
  EXPECT_EQ(answer.segments[0].end_time, 10.0);
  EXPECT_EQ(answer.segments[1].start_time, 10.0);
  EXPECT_EQ(answer.segments[1].end_time, 20.0);
  EXPECT_EQ(answer.segments[1].segment_caption, std::vector<std::string>{"a cat jumps"});
  ASSERT_EQ(answer.segments[1].keyframes.size(), 1u);
  EXPECT_EQ(answer.segments[1].keyframes[0].time_offset, 19.0);
  EXPECT_EQ(answer.segments[1].keyframes[0].caption, "a cat jumps");
}

// Without time offsets, both expected segments span 0 to 1. An empty caption still yields a
// segment, but with no caption and no keyframe. It is also left out of the summary and of the next
// call's context, which holds only the nine frames.
TEST(CaptionSourceTest, FramesWithoutCaptionsOrOffsetsStillMakeSegments) {
  auto image = std::make_shared<ScriptedImageCaptioner>();
  image->reply = [](std::size_t call) { return text_result(call == 0 ? "" : "later"); };
  FlowContext ctx = testing::context_with(
      {.image_captioner = image}, std::make_shared<testing::FakeFrameSampler>(20, /*with_offsets=*/false));
  auto answer = testing::run(_caption_video_with_image_captioner(ctx, testing::media("video/mp4"), {}));
  ASSERT_EQ(answer.segments.size(), 2u);
  for (const auto& segment : answer.segments) {
    EXPECT_EQ(segment.start_time, 0.0);
    EXPECT_EQ(segment.end_time, 1.0);
  }
  EXPECT_TRUE(answer.segments[0].segment_caption.empty());
  EXPECT_TRUE(answer.segments[0].keyframes.empty());
  EXPECT_EQ(answer.video_summary, "later");
  EXPECT_EQ(context_names(image->calls[1].kwargs).size(), 9u) << "an empty caption is not context";
}

// Zero sampled frames raise the frame sampling failure. A captioner that throws is translated
// under the image caption task and the image captioner component. Any other exception type would
// escape and fail the test.
TEST(CaptionSourceTest, FrameSamplingAndFrameCaptioningFailures) {
  auto image = std::make_shared<ScriptedImageCaptioner>();
  FlowContext no_frames = testing::context_with({.image_captioner = image},
                                                std::make_shared<testing::FakeFrameSampler>(0));
  try {
    testing::run(_caption_video_with_image_captioner(no_frames, testing::media("video/mp4"), {}));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_STREQ(e.what(),
                 "The frame sampling operation failed: no frames were sampled from the video. Check "
                 "that the video is readable, then try again.");
  }

  // This reply throws on every call. 12 frames give the single index 9, so the first call already
  // fails.
  image->reply = [](std::size_t) -> schema::TextResult { throw std::runtime_error(kSecret); };
  FlowContext failing = testing::context_with({.image_captioner = image},
                                              std::make_shared<testing::FakeFrameSampler>(12));
  try {
    testing::run(_caption_video_with_image_captioner(failing, testing::media("video/mp4"), {}));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_STREQ(e.what(),
                 "The image caption operation failed: the image captioner failed unexpectedly. "
                 "Check the media input and processing options, then try again.");
  }
}

// With no metadata, the summary is the result text and there are no segments. A non-empty
// video_summary in metadata wins. An empty one falls back to the result text, even when that text
// is empty. Segments come from the metadata's "segments" list.
TEST(VideoCaptionerResultTest, ReadsSummaryAndValidatedSegments) {
  struct Case {
    schema::ResultMetadata metadata;
    std::string result;
    std::string summary;
    std::size_t segments;
  };
  const vexo::List two{vexo::Map{{"start_time", 0}, {"end_time", 2}, {"segment_caption", vexo::List{"x"}}},
                       vexo::Map{{"start_time", 2}, {"end_time", 4}}};
  const Case cases[] = {
      {std::nullopt, "plain text", "plain text", 0},
      {vexo::Map{{"video_summary", "told"}}, "result", "told", 0},
      {vexo::Map{{"video_summary", ""}, {"segments", two}}, "result", "result", 2},
      {vexo::Map{{"video_summary", ""}}, "", "", 0},
  };
  for (const Case& c : cases) {
    auto parsed = _parse_video_captioner_result(text_result(c.result, c.metadata));
    EXPECT_EQ(parsed.video_summary, c.summary);
    EXPECT_EQ(parsed.segments.size(), c.segments);
  }
}

TEST(VideoCaptionerResultTest, WordsMalformedSegmentsWithoutTheirValues) {
  // Returns the error message and whether a cause is attached, or "no error" if parsing succeeded.
  const auto next_step_of = [](vexo::Value segments) -> std::pair<std::string, bool> {
    try {
      _parse_video_captioner_result(text_result("r", vexo::Map{{"segments", segments}}));
    } catch (const exceptions::MediaResultOperationError& e) {
      return {e.what(), dynamic_cast<const vexo_core::Exception&>(e).cause() != nullptr};
    }
    return {"no error", false};
  };
  const std::string prefix = "The video caption result is missing or has an unexpected format. ";
  // A segments value that is not a list (a map or a string) gives the "not a list" wording with no
  // cause attached.
  EXPECT_EQ(next_step_of(vexo::Map{}),
            std::pair(prefix + "The segments are not a list. Check the video captioner output.", false));
  EXPECT_EQ(next_step_of("segments"),
            std::pair(prefix + "The segments are not a list. Check the video captioner output.", false));
  // Segment 0 holds only start_time and passes. Segment 1 fails on its keyframe's missing
  // time_offset, so the string in third place is never reached. The message names indexes and the
  // field but not the caption text, and it carries a cause.
  const vexo::List malformed{
      vexo::Map{{"start_time", 0}},
      vexo::Map{{"keyframes", vexo::List{vexo::Map{{"caption", kSecret}}}}},
      "third is never read"};
  EXPECT_EQ(next_step_of(malformed),
            std::pair(prefix + "Segment 1 keyframe 0 is missing time_offset. Check the video captioner output.",
                      true));
  // A list element that is not a mapping gives the "not a valid segment" wording.
  EXPECT_EQ(next_step_of(vexo::List{"not a mapping"}).first,
            prefix + "Segment 0 is not a valid segment. Check the video captioner output.");

  const vexo::records::ValidationError invalid(
      "VideoSegment", {{.type = "float_parsing", .loc = {"start_time"}, .msg = kSecret, .input = kSecret}});
  // The detail is built from the error's type and location: float_parsing at start_time reads
  // "invalid start_time", without the msg or input text.
  EXPECT_EQ(_segment_error_detail(2, invalid), "Segment 2 has an invalid start_time.");
}

// --- the direct flow ----------------------------------------------------------------

TEST(DirectFlowTest, HandsTheCaptionerTheSetOptionsOverTheKeywordsAndTheOptionsContext) {
  // Options set on the Caption (language, multimodal_context) replace the same keys in the keyword
  // arguments. Keys that are only in the keywords, such as video_duration and number_of_captions,
  // pass unchanged. The expected repr shows the keywords' key order.
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  video->reply = [](std::size_t) {
    return text_result("", vexo::Map{{"video_summary", ""},
                                     {"segments", vexo::List{vexo::Map{{"segment_caption", vexo::List{"one"}}}}},
                                     {"video_duration", 3.0}});
  };
  FlowContext ctx = testing::context_with({.video_captioner = video});
  auto caption = schema::Caption::model_validate(
      {{"language", "English"}, {"multimodal_context", vexo::List{"a note"}}});
  vexo_testing::ScopedLogCapture capture(ctx.logger);
  auto answer = testing::run(flow_direct_lm_caption(
      ctx, testing::media("video/mp4"), caption,
      {{"video_duration", 12.5}, {"language", "Indonesian"}, {"number_of_captions", 7},
       {"multimodal_context", "ignored"}}));

  ASSERT_TRUE(answer);
  // The empty summary is accepted because a segment carries the caption "one".
  EXPECT_EQ(answer->video_summary, "");
  ASSERT_EQ(answer->segments.size(), 1u);
  const vexo::Kwargs& sent = video->calls.at(0).kwargs;
  EXPECT_EQ(vexo::repr(vexo::Value(sent)),
            "{'video_duration': 12.5, 'language': 'English', 'number_of_captions': 7, "
            "'multimodal_context': ['a note']}");
  // The first log line names the direct flow.
  EXPECT_EQ(capture.handler().messages().at(0),
            "Flow: DIRECT_LM_CAPTION \u2014 delegating entirely to captioner");
}

// Text and segment captions that are only whitespace count as no caption, for the video captioner
// and, when it is the only one present, the image captioner. The message names which kind returned
// nothing.
TEST(DirectFlowTest, RefusesAnAnswerWithoutCaptionText) {
  const std::string prefix = "The video caption result is missing or has an unexpected format. ";
  auto video = std::make_shared<ScriptedVideoCaptioner>();
  video->reply = [](std::size_t) {
    return text_result("  ", vexo::Map{{"segments", vexo::List{vexo::Map{{"segment_caption", vexo::List{" "}}}}}});
  };
  auto image = std::make_shared<ScriptedImageCaptioner>();
  image->reply = [](std::size_t) { return text_result(" "); };
  const schema::Caption caption;
  struct Case {
    FlowContext ctx;
    std::string kind;
  };
  Case cases[] = {{testing::context_with({.video_captioner = video}), "video"},
                  {testing::context_with({.image_captioner = image}), "image"}};
  for (Case& c : cases) {
    try {
      // An image/png source with only an image captioner goes to that captioner directly. With a
      // video captioner present, it goes to the video captioner.
      testing::run(flow_direct_lm_caption(c.ctx, testing::media("image/png"), caption, {}));
      ADD_FAILURE() << "accepted";
    } catch (const exceptions::MediaResultOperationError& e) {
      EXPECT_EQ(e.what(), prefix + "The " + c.kind +
                              " captioner returned no caption. Check the selected captioner, then "
                              "try again.");
      EXPECT_EQ(std::string(e.code()), "VEXO-MM-OPERATION-INVALID-RESULT");
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
