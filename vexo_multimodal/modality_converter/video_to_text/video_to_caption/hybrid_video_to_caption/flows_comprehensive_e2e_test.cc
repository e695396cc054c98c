// A 30 s video captioned end to end through the comprehensive flow of a
// preset-built hybrid captioner: the real GStreamer audio extractor and video
// clipper, the real Whisper engine against a loopback transcription fake, and
// the real language-model video captioner (its Gemini invoker: the
// chat-completions one takes no video) against the loopback model fake, which
// checks the context files of every chunk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "testing/http_server.h"
#include "testing/media_fixtures.h"
#include "testing/model_fakes.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

namespace vexo_multimodal::modality_converter {
namespace {

using ::testing::ElementsAre;
using vexo::testing::FakeModelServer;
using vexo::testing::FakeReply;
using vexo::testing::run;

// The audio-transcription endpoint of an OpenAI-compatible server answering
// three ten-second segments, recording each upload.
class FakeTranscriptions {
 public:
  // One recorded multipart request: the name and bytes of the part called "file", and the text of
  // every other part under its own name, so the prompt the transcriber sent can be read back as
  // fields["prompt"].
  struct Upload {
    std::string file_name;
    std::string file_bytes;
    std::map<std::string, std::string> fields;
  };

  // The handler only records and answers; it never checks the key, the model or the fields. The
  // lock around the push keeps the handler and uploads() from touching uploads_ at the same time.
  FakeTranscriptions()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            Upload upload;
            // The audio arrives as the "file" part and everything else, such as the rendered
            // prompt, arrives as plain form fields.
            for (const auto& [name, part] : req.files) {
              if (name == "file") {
                upload.file_name = part.filename;
                upload.file_bytes = part.content;
              } else {
                upload.fields[name] = part.content;
              }
            }
            {
              std::lock_guard lock(mutex_);
              uploads_.push_back(std::move(upload));
            }
            // The same answer for every upload: three ten-second segments at 0-10, 10-20 and
            // 20-30. They become the three transcript windows of the flow, and their texts joined
            // with blanks are what the transcriber-only run returns as its summary.
            res.set_content(
                R"({"language":"english","text":"first part second part third part","segments":[)"
                R"({"text":"first part","start":0.0,"end":10.0},)"
                R"({"text":"second part","start":10.0,"end":20.0},)"
                R"({"text":"third part","start":20.0,"end":30.0}]})",
                "application/json");
          });
        }) {}
  // The base the Whisper kwargs point at; the handler's route is this base followed by
  // "/audio/transcriptions".
  std::string url() const { return server_.base_url() + "/v1"; }
  // Returns a copy taken under the lock, so the caller can walk it without holding the mutex.
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Upload> uploads_;
  // Declared last, so it is built after mutex_ and uploads_ and destroyed before them; the handler
  // that captures this never outlives the members it touches.
  vexo::testing::HttpServer server_;
};

// The text of transcripts.json for one Whisper segment.
std::string transcripts_json(const std::string& text, double start, double end) {
  // Truncates to whole seconds and appends ".0", so 20.0 becomes "20.0". This matches only
  // whole-second times, which is all the fake ever answers.
  auto seconds = [](double s) { return std::to_string(static_cast<int>(s)) + ".0"; };
  // The exact bytes the flow is expected to write: two-space indentation, the keys in this order
  // and lang_id "en". The chunk check compares these strings for equality, so one changed space
  // fails it.
  return "[\n  {\n    \"text\": \"" + text + "\",\n    \"start_time\": " + seconds(start) +
         ",\n    \"end_time\": " + seconds(end) + ",\n    \"lang_id\": \"en\"\n  }\n]";
}

// The expected previous_segment_captions.json for the given captions, oldest first; an empty list
// would give an empty "[\n  ]".
std::string segment_captions_json(const std::vector<std::string>& captions) {
  std::string list;
  // A comma goes before every entry but the first, so {"a", "b"} gives "\n    \"a\",\n    \"b\"".
  for (const auto& c : captions) list += std::string(list.empty() ? "" : ",") + "\n    \"" + c + "\"";
  return "{\n  \"description\": \"Captions generated for the preceding video segments in "
         "chronological order. Use these to maintain narrative and descriptive consistency with "
         "what has already been described.\",\n  \"captions\": [" +
         list + "\n  ]\n}";
}

// The media of one chat request that is JSON text (the context files), in order.
std::vector<std::string> json_media(const vexo::testing::ModelRequest& request) {
  std::vector<std::string> out;
  for (const auto& m : request.media) {
    // A JSON or text MIME type marks a context file. The video clip, which is "video/mp4", is left
    // out, so only the transcripts and caption files are compared.
    if (m.mime_type.find("json") != std::string::npos || m.mime_type.starts_with("text/")) {
      out.push_back(m.data);
    }
  }
  return out;
}

class ComprehensiveE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test skips instead of failing when GStreamer, or any element needed to encode the
    // fixture, is absent.
    if (!media_toolkit::GST_AVAILABLE) GTEST_SKIP() << "built without GStreamer";
    // A 30 s H.264/AAC MP4 with a small 160x120, 10 fps picture; its duration is what the metadata
    // check expects near 30.
    vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(30.0);
    spec.width = 160;
    spec.height = 120;
    spec.fps = 10;
    if (const auto missing = vexo_testing::missing_elements(spec); !missing.empty()) {
      GTEST_SKIP() << "cannot make the test video: missing GStreamer element " << missing[0];
    }
    video_path_ = vexo_testing::media_fixture(spec);
  }

  vexo::Map whisper_kwargs() {
    return {{"model_id", "openai/whisper-1"}, {"api_key", "sk-test-whisper"}, {"base_url", whisper_.url()}};
  }

  // The language-model captioner from its "default" preset with Gemini provider kwargs aimed at
  // chat_, and "transform" set to null.
  std::shared_ptr<BaseVideoToCaption> video_captioner() {
    return LMBasedVideoToCaption::from_preset(
        "default", vexo::testing::gemini_provider().kwargs(chat_.url()), std::nullopt,
        {{"transform", nullptr}});
  }

  std::filesystem::path video_path_;
  FakeTranscriptions whisper_;
  FakeModelServer chat_;
};

TEST_F(ComprehensiveE2ETest, TranscribesClipsCaptionsEachChunkWithContextAndSummarises) {
  // The replies are handed out in request order: the three chunks, then the whole-video summary.
  // Each reply has no segments, so a chunk's only caption is its video_summary.
  chat_.replies({{.text = R"({"video_summary": "chunk one", "segments": []})"},
                 {.text = R"({"video_summary": "chunk two", "segments": []})"},
                 {.text = R"({"video_summary": "chunk three", "segments": []})"},
                 {.text = R"({"video_summary": "a tone over a test pattern", "segments": []})"}});
  auto captioner = HybridVideoToCaption::from_preset(
      "e2e_audio_driven", {{"transcriber_kwargs", whisper_kwargs()},
                           {"video_captioner", vexo::Value::object(video_captioner())}});
  // run drives the convert awaitable to completion and returns its result.
  const schema::TextResult result = run(captioner->convert(vexo::Value(video_path_.string())));

  // The audio was extracted (by the captioner's own extractor) and sent once.
  EXPECT_EQ(whisper_.uploads().size(), 1u);
  // The extractor the captioner built for itself stays in its internal cache under the
  // audio-extractor key.
  const auto& cache = *captioner->_internal_processors;
  ASSERT_TRUE(cache.contains(hybrid_video_to_caption::UTILITY_AUDIO_EXTRACTOR));
  EXPECT_NE(cache.at(std::string(hybrid_video_to_caption::UTILITY_AUDIO_EXTRACTOR)), nullptr);

  // Three chunk requests, each with its own clip and transcript, then the whole video.
  const auto requests = chat_.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<std::string> texts{"first part", "second part", "third part"};
  std::vector<std::string> captions;
  std::vector<std::string> clips;
  for (std::size_t i = 0; i < 3; ++i) {
    // Chunk i is expected to get its own transcript window, 10*i to 10*(i+1), and from the second
    // chunk on the captions of all earlier chunks. For the third chunk (i = 2) that is "third
    // part" at 20-30 plus ["chunk one", "chunk two"].
    std::vector<std::string> expected{transcripts_json(texts[i], 10.0 * i, 10.0 * (i + 1))};
    if (i > 0) expected.push_back(segment_captions_json(captions));
    EXPECT_EQ(json_media(requests[i]), expected) << "chunk " << i + 1;
    ASSERT_FALSE(requests[i].media.empty());
    EXPECT_EQ(requests[i].media[0].mime_type, "video/mp4");
    clips.push_back(requests[i].media[0].data);
    // The caption is appended only after the check, so the next chunk's expected list holds
    // earlier chunks only.
    captions.push_back(i == 0 ? "chunk one" : i == 1 ? "chunk two" : "chunk three");
  }
  EXPECT_NE(clips[0], clips[1]) << "each chunk is a clip of its own";
  // The summary request carries the original file bytes unchanged and no context files.
  EXPECT_TRUE(json_media(requests[3]).empty());
  EXPECT_EQ(requests[3].media.at(0).data, vexo_testing::read_file(video_path_));

  EXPECT_EQ(result.tag, "caption");
  EXPECT_EQ(result.result, vexo::Value("a tone over a test pattern"));
  const vexo::Map& metadata = std::get<vexo::Map>(*result.metadata);
  EXPECT_NEAR(metadata.at("video_duration").as_number(), 30.0, 0.5);
  const vexo::List& segments = metadata.at("segments").as_list();
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const vexo::Map& segment = segments[i].as_map();
    // Exact equality holds because every bound is a whole number of seconds taken straight from
    // the fake's segments.
    EXPECT_EQ(segment.at("start_time").as_number(), 10.0 * i);
    EXPECT_EQ(segment.at("end_time").as_number(), 10.0 * (i + 1));
    EXPECT_EQ(segment.at("segment_caption"), vexo::Value(vexo::List{captions[i]}));
    ASSERT_EQ(segment.at("transcripts").as_list().size(), 1u);
    EXPECT_EQ(segment.at("transcripts").as_list()[0].as_map().at("text"), vexo::Value(texts[i]));
  }
}

// Without a video captioner nothing looks at the pictures. The transcript windows reuse the video
// instead of cutting it, no clipper is ever built, no chat request is sent, and the summary falls
// back to the joined transcript texts.
TEST_F(ComprehensiveE2ETest, TranscriberOnlySummarisesWithTheTranscriptsAndNeedsNoClipper) {
  auto captioner = HybridVideoToCaption::from_preset("e2e_audio_driven",
                                                     {{"transcriber_kwargs", whisper_kwargs()}});
  const schema::TextResult result = run(captioner->convert(vexo::Value(video_path_.string())));
  EXPECT_EQ(result.result, vexo::Value("first part second part third part"));
  EXPECT_EQ(std::get<vexo::Map>(*result.metadata).at("segments").as_list().size(), 3u);
  EXPECT_TRUE(chat_.requests().empty());
  EXPECT_FALSE(captioner->_internal_processors->contains(hybrid_video_to_caption::UTILITY_VIDEO_CLIPPER));
}

TEST_F(ComprehensiveE2ETest, OrvaneRendersTheClientPromptWithTheCleanFileName) {
  auto captioner = HybridVideoToCaption::from_preset("orvane_e2e_audio_driven",
                                                     {{"transcriber_kwargs", whisper_kwargs()}});
  run(captioner->convert(vexo::Value(video_path_.string())));
  auto uploads = whisper_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::string clean = video_path_.stem().string();
  // operator[] would insert an empty field if the prompt were missing, so the prefix check then
  // fails rather than throwing.
  const std::string prompt = uploads[0].fields["prompt"];
  EXPECT_TRUE(prompt.starts_with("Context: The following audio is from the file '" + clean + "'. "))
      << prompt;
  // No '{' is left in the sent prompt, so nothing in the template stayed unrendered.
  EXPECT_EQ(prompt.find('{'), std::string::npos);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
