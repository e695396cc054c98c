// Media inspection against the command-line tools that answer the same
// questions, on the same files, in one run:
//   profile_media            vs  file --mime-type
//   profile_media (rich)     vs  ffprobe (duration, size, rate, channels)
//   resize_image             vs  vipsthumbnail
// The tools pay a process start and read the file; the library works on bytes
// already in memory (spawn_true shows the process start alone). Fixtures are made once with ffmpeg's test sources.
//
//   vexo_bench_inspection [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tool_compare.h"
#include "vexo_multimodal/utils/image_utils.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace {

namespace fs = std::filesystem;
using vexo_bench::run_tool;
using vexo_multimodal::utils::profile_media;

// One generated media file: `name` keys the map, `path` is what the external tools read, and
// `bytes` holds the same content in memory for the library calls.
struct Fixture {
  std::string name;
  fs::path path;
  vexo::Bytes bytes;
};

// Process-wide fixtures, made lazily by the first fixture() call. ffmpeg therefore runs during the
// first benchmark's setup, not inside a timed loop. The directory and everything in it are removed
// when the static is destroyed at exit.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  const Fixture& at(const std::string& name) const { return files_.at(name); }
  const fs::path& dir() const { return dir_; }
  bool ok() const { return ok_; }
  ~Fixtures() { fs::remove_all(dir_); }

 private:
  Fixtures() {
    // The process id in the directory name keeps concurrent runs from sharing files.
    dir_ = fs::temp_directory_path() / ("vexo_bench_inspection_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A single 1920x1080 JPEG frame from ffmpeg's testsrc2 pattern.
    make("jpeg", "photo.jpg",
         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", "-q:v", "3"});
    // A 10-second 640x360 H.264 clip with a 48 kHz AAC tone; -shortest ends the file with the
    // shorter input.
    make("mp4", "clip.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
          "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    // A 30-second 16 kHz sine tone in WAV.
    make("wav", "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=30"});
  }
  // Runs ffmpeg with -y, so an existing file is overwritten, and error-only logging; the output
  // path goes last. On a nonzero exit it marks the set as failed and leaves `name` out of files_.
  // Otherwise it reads the whole file into memory.
  void make(const std::string& name, const std::string& file, std::vector<std::string> args) {
    const fs::path path = dir_ / file;
    std::vector<std::string> argv{"ffmpeg", "-y", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path.string());
    // A failure for any one file sets ok_ false for the whole set.
    if (run_tool(argv) != 0) {
      ok_ = false;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files_[name] = {name, path, vexo::Bytes(content.str())};
  }

  fs::path dir_;
  std::map<std::string, Fixture> files_;
  bool ok_ = true;
};

// Checks ok() before at(), because at() throws std::out_of_range for a name make() skipped. Any
// ffmpeg failure therefore skips every benchmark with a clear message.
const Fixture* fixture(benchmark::State& state, const std::string& name) {
  if (!Fixtures::get().ok()) {
    state.SkipWithError("ffmpeg could not make the fixtures");
    return nullptr;
  }
  return &Fixtures::get().at(name);
}

void BM_ProfileMedia(benchmark::State& state, std::string name) {
  const Fixture* f = fixture(state, name);
  if (!f) return;
  for (auto _ : state) benchmark::DoNotOptimize(profile_media(f->bytes));
}

void BM_FileMimeType(benchmark::State& state, std::string name) {
  const Fixture* f = fixture(state, name);
  if (!f) return;
  // The tool's exit status is ignored; the time covers the process start plus the tool's own work.
  for (auto _ : state) run_tool({"file", "--mime-type", "-b", "--", f->path.string()});
}

void BM_RichProfile(benchmark::State& state, std::string name) {
  const Fixture* f = fixture(state, name);
  if (!f) return;
  for (auto _ : state) {
    // Rich metadata adds the fields ffprobe is asked for: duration, size, rate and channels.
    benchmark::DoNotOptimize(profile_media(f->bytes, {.include_rich_metadata = true}));
  }
}

void BM_Ffprobe(benchmark::State& state, std::string name) {
  const Fixture* f = fixture(state, name);
  if (!f) return;
  for (auto _ : state) {
    run_tool({"ffprobe", "-v", "error", "-show_entries",
         "format=duration:stream=width,height,avg_frame_rate,sample_rate,channels", "-of", "json",
         "--", f->path.string()});
  }
}

void BM_ResizeImage(benchmark::State& state) {
  const Fixture* f = fixture(state, "jpeg");
  if (!f) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexo_multimodal::utils::resize_image(f->bytes, 512, 288));
  }
}

void BM_Vipsthumbnail(benchmark::State& state) {
  const Fixture* f = fixture(state, "jpeg");
  if (!f) return;
  // The thumbnail is overwritten on each iteration and removed with the fixture directory.
  const std::string out = (Fixtures::get().dir() / "thumb.jpg").string();
  for (auto _ : state) run_tool({"vipsthumbnail", f->path.string(), "--size", "512x288", "-o", out});
}

// The floor of every tool measurement: starting and reaping a process.
void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) run_tool({"true"});
}

// Pairs of (library benchmark, tool benchmark) whose ratio is printed.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"profile_media/jpeg", "file_mime_type/jpeg"},
    {"profile_media/mp4", "file_mime_type/mp4"},
    {"profile_media/wav", "file_mime_type/wav"},
    {"rich_profile/jpeg", "ffprobe/jpeg"},
    {"rich_profile/mp4", "ffprobe/mp4"},
    {"rich_profile/wav", "ffprobe/wav"},
    {"resize_image/jpeg_512x288", "vipsthumbnail/jpeg_512x288"},
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records the adjusted real time of each run that had no error, in the benchmark's unit
  // (microseconds here), then prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // After the normal table, prints one row per kPairs entry whose two times were both recorded,
  // with the ratio tool/lib. For example, 20us for the library and 1000us for the tool prints
  // 50.0x.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %-28s %12s %12s %8s\n", "library", "tool", "library", "tool",
                "tool/lib");
    for (const auto& [lib, tool] : kPairs) {
      const auto l = find(lib), t = find(tool);
      if (l < 0 || t < 0) continue;
      std::printf("%-28s %-28s %10.1fus %10.1fus %7.1fx\n", lib.c_str(), tool.c_str(), l, t,
                  t / l);
    }
    if (const double spawn = find("spawn_true"); spawn > 0) {
      std::printf("(starting and reaping /bin/true alone: %.1fus per call)\n", spawn);
    }
  }

 private:
  // Prefix matching is used because UseRealTime makes the recorded names carry a suffix such as
  // "/real_time". It returns the first match in the map's sorted order, or -1 when the benchmark
  // did not run or failed.
  double find(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return -1;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Registered at run time rather than with the BENCHMARK macro, so each name carries the fixture
  // and the fixture name is passed to the function.
  for (const std::string name : {"jpeg", "mp4", "wav"}) {
    benchmark::RegisterBenchmark(("profile_media/" + name).c_str(), BM_ProfileMedia, name)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("file_mime_type/" + name).c_str(), BM_FileMimeType, name)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("rich_profile/" + name).c_str(), BM_RichProfile, name)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("ffprobe/" + name).c_str(), BM_Ffprobe, name)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("resize_image/jpeg_512x288", BM_ResizeImage)
      ->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("vipsthumbnail/jpeg_512x288", BM_Vipsthumbnail)
      ->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("spawn_true", BM_SpawnTrue)
      ->Unit(benchmark::kMicrosecond)->UseRealTime();
  // Initialize must follow registration. Leftover flags it does not recognise make the program
  // exit with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
