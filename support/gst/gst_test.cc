/*
 * Exercises the GStreamer wrapper helpers through a gtest fixture whose suite setup asserts once
 * that initialization succeeded. The tests cover several areas: element creation and naming, what
 * a handle keeps when a bin refuses its element, caps text, exception containment in signal
 * trampolines, closure lifetime, and waking a bus wait from another thread. The last test checks
 * how decodebin passes on errors from the registered test elements. It does so through
 * run_test_input, which builds a pipeline over a temporary file and returns the message that ended
 * the run.
 */
#include "support/gst/gst.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "testing/gst_test_elements.h"

namespace vexo::gst {
namespace {

class GstTest : public ::testing::Test {
 protected:
  // Asserts once for the whole suite that the library could be initialized, so every test below
  // can assume it.
  static void SetUpTestSuite() { ASSERT_TRUE(ensure_initialized()); }
};

TEST_F(GstTest, MakeGivesNullForMissingFactoriesAndNamesTheRest) {
  // An unknown factory name yields an empty handle, checked through the handle's boolean
  // conversion.
  EXPECT_FALSE(make("no_such_factory_here", "x"));
  Element q = make("queue", "q1");
  ASSERT_TRUE(q);
  EXPECT_EQ(name_of(q.get()), "q1");
  EXPECT_EQ(factory_name_of(GST_OBJECT(q.get())), "queue");
  // The handle is expected to hold a sunk, non-floating reference, so dropping it releases the
  // element.
  EXPECT_FALSE(g_object_is_floating(q.get()));
  EXPECT_TRUE(has_element_factory("queue"));
  EXPECT_FALSE(has_element_factory("no_such_factory_here"));
  // The bin is built straight from its GType with no factory behind it, so factory_name_of must
  // answer nullopt instead of a name.
  Element bare = Element::adopt_sink(GST_ELEMENT(g_object_new(GST_TYPE_BIN, nullptr)));
  EXPECT_EQ(factory_name_of(GST_OBJECT(bare.get())), std::nullopt);  // made without a factory
  EXPECT_EQ(factory_name_of(nullptr), std::nullopt);
}

TEST_F(GstTest, AnElementTheBinRefusesStaysAliveInItsHandle) {
  Element bin = pipeline("p");
  Element first = make("fakesink", "same");
  Element second = make("fakesink", "same");
  EXPECT_TRUE(add(bin, first));
  // The second element reuses the name "same", so the bin rejects it and add reports false.
  EXPECT_FALSE(add(bin, second));  // name clash
  // Still a valid object the caller can use and drop.
  EXPECT_EQ(name_of(second.get()), "same");
  // A refused element gets no parent, showing that only the handle still holds it.
  EXPECT_EQ(GST_OBJECT_PARENT(second.get()), nullptr);
  Pad sink = static_pad(second.get(), "sink");
  EXPECT_TRUE(sink);
  EXPECT_EQ(parent_name_of(sink.get()), "same");
  // A null pad yields the placeholder "unknown" rather than failing.
  EXPECT_EQ(parent_name_of(nullptr), "unknown");
}

TEST_F(GstTest, CapsTextAndFirstStructure) {
  Caps caps = caps_from_string("audio/x-raw,rate=16000,channels=1");
  ASSERT_TRUE(caps);
  EXPECT_EQ(first_structure_name(caps.get()), "audio/x-raw");
  // rfind at position 0 checks only that the serialized caps start with the media type, leaving
  // the field formatting free.
  EXPECT_EQ(to_string(caps.get()).rfind("audio/x-raw", 0), 0u);
  EXPECT_EQ(to_string(nullptr), "");
  EXPECT_EQ(link_result_name(GST_PAD_LINK_WAS_LINKED), "was linked");
}

TEST_F(GstTest, TrampolinesCatchEveryExceptionAndAnswerTheFallback) {
  Element dbin = make("decodebin", "dbin");
  ASSERT_TRUE(dbin);
  std::string seen_signal, seen_what;
  // The handler throws on every call. The trampoline must catch the exception, pass it to on_error
  // with the signal name, and hand the fallback back to the emitter.
  connect(dbin.get(), "autoplug-continue",
          std::function<gboolean(GstElement*, GstPad*, GstCaps*)>(
              [](GstElement*, GstPad*, GstCaps*) -> gboolean {
                throw std::runtime_error("boom");
              }),
          ConnectOptions<gboolean>{
              .on_error =
                  [&](const std::string& signal, std::exception_ptr e) {
                    seen_signal = signal;
                    try {
                      std::rethrow_exception(e);
                    } catch (const std::exception& ex) {
                      seen_what = ex.what();
                    }
                  },
              .fallback = FALSE});
  Caps caps = caps_from_string("audio/mpeg");
  Element q = make("queue");
  Pad pad = static_pad(q.get(), "src");
  // answer starts TRUE, so finding FALSE afterwards proves the fallback was written into it.
  gboolean answer = TRUE;
  g_signal_emit_by_name(dbin.get(), "autoplug-continue", pad.get(), caps.get(), &answer);
  EXPECT_FALSE(answer);
  EXPECT_EQ(seen_signal, "autoplug-continue");
  EXPECT_EQ(seen_what, "boom");

  // A throwing error sink and a non-standard exception are both contained.
  Element other = make("queue");
  // This handler throws an int, which is not a std::exception, and the error sink throws as well.
  // The test passes just by the emission below returning without the process ending.
  connect(other.get(), "pad-added",
          std::function<void(GstElement*, GstPad*)>([](GstElement*, GstPad*) { throw 42; }),
          ConnectOptions<void>{.on_error = [](const std::string&, std::exception_ptr) {
            throw std::runtime_error("sink fails too");
          }});
  g_signal_emit_by_name(other.get(), "pad-added", pad.get());
}

TEST_F(GstTest, ClosuresAreFreedWithTheirInstance) {
  // The lambda captures token by value, so use_count also counts the copy held inside the
  // connected closure.
  auto token = std::make_shared<int>(1);
  {
    Element q = make("queue");
    connect(q.get(), "pad-added",
            std::function<void(GstElement*, GstPad*)>([token](GstElement*, GstPad*) {}));
    EXPECT_EQ(token.use_count(), 2);
  }
  // When q leaves scope the element is destroyed and its closure freed, dropping the count from 2
  // back to 1.
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(GstTest, AnApplicationMessageWakesABusWaitFromAnotherThread) {
  Element p = pipeline("waiter");
  std::thread poster([&] {
    // The delay gives the main thread time to block in timed_pop before the message is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    post_application(p.get(), "wake");
  });
  Message m = timed_pop(p.get(), 30 * GST_SECOND,
                        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                                    GST_MESSAGE_APPLICATION));
  poster.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(GST_MESSAGE_TYPE(m.get()), GST_MESSAGE_APPLICATION);
  // The bus is expected to be empty afterwards, so the one posted message was consumed by
  // timed_pop.
  EXPECT_FALSE(pop_pending(p.get(), GST_MESSAGE_ANY));
  // Parsing a message that is not an error must give no GError.
  EXPECT_FALSE(parse_error(m.get()).error);
}

// Runs filesrc ! decodebin (stopping at the final caps) ! fakesink over a file
// starting with `magic`; the ERROR or EOS that ends it, or null.
Message run_test_input(std::string_view magic) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
  char dir_template[] = "/tmp/vexo_gst_guard_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  // A failure to make the directory returns null, which the caller reports the same way as a
  // timed-out run.
  if (!dir) return nullptr;
  const std::filesystem::path path = std::filesystem::path(dir) / "input.bin";
  std::ofstream(path, std::ios::binary) << vexo_testing::gst_test_input(magic);
  Element p = pipeline("guard");
  Element src = make("filesrc", "src");
  Element dbin = make("decodebin", "dbin");
  set(src.get(), "location", path.string());
  Caps final_caps = caps_from_string(vexo_testing::kGstTestFinalCaps);
  set(dbin.get(), "caps", final_caps.get());
  add(p, src);
  add(p, dbin);
  link(src.get(), dbin.get());
  GstElement* bin = p.get();
  connect(dbin.get(), "pad-added", std::function<void(GstElement*, GstPad*)>([bin](GstElement*, GstPad* pad) {
            Element sink = make("fakesink");
            set(sink.get(), "sync", false);
            add(bin, sink.get());
            // Without this the new sink would stay in NULL while the pipeline plays, and data
            // pushed into it would be refused.
            gst_element_sync_state_with_parent(sink.get());
            Pad sink_pad = static_pad(sink.get(), "sink");
            gst_pad_link(pad, sink_pad.get());
          }));
  gst_element_set_state(bin, GST_STATE_PLAYING);
  // Generous: the run itself takes milliseconds.
  Message m = timed_pop(bin, 60 * GST_SECOND,
                        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  // Stopping the pipeline before removing the directory ends streaming so the file is no longer
  // being read.
  gst_element_set_state(bin, GST_STATE_NULL);
  std::filesystem::remove_all(dir);
  return m;
}

TEST_F(GstTest, DecodebinHandsOnTheErrorOfAChildItKeptAndNotOfOneItRefused) {
  vexo_testing::register_gst_test_elements();
  // Kept: the error decodebin dropped while trying the child ends the run.
  Message kept = run_test_input(vexo_testing::kKeptWithErrorInput);
  ASSERT_TRUE(kept) << "the run waited out its limit";
  ASSERT_EQ(GST_MESSAGE_TYPE(kept.get()), GST_MESSAGE_ERROR);
  EXPECT_EQ(factory_name_of(GST_MESSAGE_SRC(kept.get())), "vexotestkept");
  // The error must be a stream demux error, matched by domain and code on the parsed GError.
  EXPECT_TRUE(g_error_matches(parse_error(kept.get()).error.get(), GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX));
  // Refused: decodebin goes on to the next candidate and the run ends normally.
  Message refused = run_test_input(vexo_testing::kRefusedThenPassedInput);
  ASSERT_TRUE(refused) << "the run waited out its limit";
  // Refused input ends in EOS, so no error reached the bus.
  EXPECT_EQ(GST_MESSAGE_TYPE(refused.get()), GST_MESSAGE_EOS);
}

}  // namespace
}  // namespace vexo::gst
