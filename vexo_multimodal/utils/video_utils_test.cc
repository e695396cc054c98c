/*
 * Tests extract_video_frame_at_timestamp in three ways: the input checks and their order, the
 * wrapping of every read failure into one ValueError that keeps its cause, and frame choice and
 * encoding on a generated clip. The fixture makes a temporary directory in SetUp and removes it in
 * TearDown. write_video fills that directory with a ten-frame clip, or returns an empty path when
 * the clip cannot be written or OpenCV is absent, and the frame test then skips. error_text turns
 * a call into its message so that whole messages can be compared.
 */
#include "vexo_multimodal/utils/video_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

#ifdef VEXO_MM_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

using vexo_multimodal::utils::extract_video_frame_at_timestamp;
namespace fs = std::filesystem;

class VideoUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("video_utils_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Ten frames at 10 fps, frame i a uniform grey of level 20 * i + 10.
  std::string write_video() {
#ifdef VEXO_MM_HAVE_OPENCV
    const std::string path = (dir_ / "clip.avi").string();
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                           cv::Size(32, 24));
    if (!writer.isOpened()) return {};
    for (int i = 0; i < 10; ++i) {
      // Scalar::all gives B, G and R the same level, so the BGR-to-RGB swap leaves the grey
      // unchanged; for example, frame 5 has level 110.
      writer.write(cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(20 * i + 10)));
    }
    return path;
#else
    return {};
#endif
  }

  fs::path dir_;
};

// Yields "no error" when nothing is thrown, so an expected message fails visibly; only
// std::exception is caught.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(VideoUtilsTest, InputChecksComeFirst) {
  const std::string missing = (dir_ / "missing.mp4").string();
  // The path test comes before the timestamp test.
  EXPECT_THROW(extract_video_frame_at_timestamp(missing, -1.0), vexo_core::FileNotFoundError);
  EXPECT_EQ(error_text([&] { extract_video_frame_at_timestamp(missing, -1.0); }),
            "Video file not found: " + missing);
  const std::string file = (dir_ / "file.bin").string();
  std::ofstream(file) << "x";
  // The one-byte file exists, so the existence check passes and the negative timestamp is what
  // gets rejected.
  EXPECT_THROW(extract_video_frame_at_timestamp(file, -0.5), vexo_core::ValueError);
  EXPECT_EQ(error_text([&] { extract_video_frame_at_timestamp(file, -0.5); }),
            "Timestamp must be non-negative, got: -0.5");
}

#ifdef VEXO_MM_HAVE_OPENCV
TEST_F(VideoUtilsTest, FailuresWhileReadingAreWrappedOnce) {
  const std::string directory = dir_.string();
  const std::string garbage = (dir_ / "garbage.mp4").string();
  std::ofstream(garbage) << "this is not a video";
  // A few bytes declaring 12000 x 10000 frames: refused before a frame is decoded.
  const std::string huge = (dir_ / "huge.y4m").string();
  // The header declares 12000 x 10000 = 120,000,000 pixels, which is above the 100,000,000 limit
  // that the expected cause names.
  std::ofstream(huge) << "YUV4MPEG2 W12000 H10000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(64, 'x');
  // Nobody writes to it: opening it must not wait for a writer.
  const std::string fifo = (dir_ / "stream.mp4").string();
  // A FIFO is not a regular file, so it is turned away before OpenCV opens it and could block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    double timestamp;
    std::string timestamp_text, cause;
  } cases[] = {
      {directory, 1.0, "1.0", "Failed to open video file: " + directory},
      {garbage, 2.0, "2.0", "Failed to open video file: " + garbage},
      {fifo, 1.0, "1.0", "Failed to open video file: " + fifo},
      {huge, 0.0, "0.0", "Frames of 12000x10000 pixels exceed the limit of 100000000 pixels."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      extract_video_frame_at_timestamp(c.path, c.timestamp);
      ADD_FAILURE() << "no error";
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Error extracting frame from video " + c.path +
                                           " at timestamp " + c.timestamp_text + "s: " + c.cause);
      // raise_from must attach the inner error, whose message is exactly the text after "s: ".
      ASSERT_TRUE(e.cause());
      EXPECT_EQ(vexo_core::exception_message(e.cause()), c.cause);
    }
  }
}

TEST_F(VideoUtilsTest, ExtractsTheFrameAtTheTimestamp) {
  const std::string video = write_video();
  if (video.empty()) GTEST_SKIP() << "OpenCV cannot write MJPG/AVI here";
  auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.video_utils");
  // Frames are counted at 10 fps: 0.55 gives 5.5, truncated to frame 5, and 5.0 gives frame 50, at
  // or past the count of 10, so it is clamped to frame 9 with a warning.
  struct Case {
    double timestamp;
    int frame;
    std::string warning;
  } cases[] = {
      {0.0, 0, ""},
      {0.55, 5, ""},
      {0.99, 9, ""},
      {5.0, 9, "Timestamp 5.0s (frame 50) exceeds video duration. Using last frame (frame 9)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    vexo_testing::ScopedLogCapture capture(logger, vexo_core::WARNING);
    const vexo::Bytes png = extract_video_frame_at_timestamp(video, c.timestamp);
    ASSERT_EQ(png.data.substr(0, 4), "\x89PNG");
    vips::VImage frame = vexo_multimodal::testing::decode(png.data);
    EXPECT_EQ(frame.width(), 32);
    // The tolerance of 6 absorbs MJPG compression error in the sampled centre pixel.
    EXPECT_NEAR(frame.getpoint(16, 12)[0], 20 * c.frame + 10, 6);
    const auto messages = capture.handler().messages();
    if (c.warning.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{c.warning});
    }
  }
  // 0.2 s gives frame 2; a JPEG starts with the bytes FF D8.
  const vexo::Bytes jpeg = extract_video_frame_at_timestamp(video, 0.2, "JPEG");
  EXPECT_EQ(jpeg.data.substr(0, 2), "\xff\xd8");
  // The encoder's own error becomes the reason inside the wrapped message.
  EXPECT_EQ(error_text([&] { extract_video_frame_at_timestamp(video, 0.0, "NOPE"); }),
            "Error extracting frame from video " + video +
                " at timestamp 0.0s: unknown image format: NOPE");
}
#endif

}  // namespace
