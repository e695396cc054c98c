// Decodes the video stream of a file with libavcodec frame threads three
// ways, to show what the GStreamer libav video decoder's locking costs:
//
//   plain   the decoder on its own, as ffmpeg drives it;
//   locked  its get_buffer2 callback first takes a lock that the feeding
//           thread holds at all times except inside avcodec_send_packet, as
//           the GStreamer decoder's stream lock is held around everything
//           but sending a packet;
//   copy    locked, and the feeding thread also copies each decoded frame
//           while holding the lock, as the GStreamer decoder does when it
//           hands a frame on.
//
//   vexo_bench_decoder_lock_model FILE THREADS plain|locked|copy
//
// Prints the frames decoded and the wall time; bench/run_decoder_lock_model.sh
// runs the grid.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::recursive_mutex stream_lock;

int locked_get_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  std::lock_guard<std::recursive_mutex> hold(stream_lock);
  return avcodec_default_get_buffer2(context, frame, flags);
}

struct Demuxer {
  AVFormatContext* format = nullptr;
  ~Demuxer() { avformat_close_input(&format); }
};

struct Decoder {
  AVCodecContext* context = nullptr;
  ~Decoder() { avcodec_free_context(&context); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE THREADS plain|locked|copy\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const std::string mode = argv[3];
  const bool locked = mode != "plain";
  const bool copy = mode == "copy";

  Demuxer in;
  if (avformat_open_input(&in.format, argv[1], nullptr, nullptr) < 0 ||
      avformat_find_stream_info(in.format, nullptr) < 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    std::fprintf(stderr, "no video stream with a decoder in %s\n", argv[1]);
    return 1;
  }
  Decoder dec;
  dec.context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec.context, in.format->streams[stream]->codecpar);
  dec.context->thread_count = threads;
  dec.context->thread_type = FF_THREAD_FRAME;
  // Thread-safe, as frame threads require: a lock around the default.
  if (locked) dec.context->get_buffer2 = locked_get_buffer;
  av_log_set_level(AV_LOG_ERROR);
  if (avcodec_open2(dec.context, codec, nullptr) < 0) {
    std::fprintf(stderr, "cannot open the decoder\n");
    return 1;
  }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> out;
  long frames = 0;
  auto take = [&] {
    while (avcodec_receive_frame(dec.context, frame) == 0) {
      if (copy) {
        const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                                  frame->height, 1);
        out.resize(static_cast<std::size_t>(size));
        av_image_copy_to_buffer(out.data(), size, frame->data, frame->linesize,
                                static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1);
      }
      ++frames;
      av_frame_unref(frame);
    }
  };

  const auto started = std::chrono::steady_clock::now();
  std::unique_lock<std::recursive_mutex> hold(stream_lock, std::defer_lock);
  if (locked) hold.lock();
  while (av_read_frame(in.format, packet) >= 0) {
    if (packet->stream_index == stream) {
      if (locked) hold.unlock();
      avcodec_send_packet(dec.context, packet);
      if (locked) hold.lock();
      take();
    }
    av_packet_unref(packet);
  }
  if (locked) hold.unlock();
  avcodec_send_packet(dec.context, nullptr);
  take();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%ld frames %.3f s\n", frames, seconds);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return 0;
}
