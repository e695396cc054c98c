// The media-source resolver against the command-line tools that do the same
// work, on the same 1 MB and 20 MB PNG files, in one run:
//   get_media_binary(bytes)        (no tool: sniff and hand over)
//   get_media_binary(base64 text)  vs  base64 -d <file>
//   get_media_binary(http URL)     vs  curl -o /dev/null <url>
// The URL is served on 127.0.0.1 by a small server inside this program. The
// tools pay a process start and read a file; spawn_true shows the start alone.
//
//   vexo_bench_sources [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/tool_compare.h"
#include "vexo_multimodal/utils/media_utils.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace {

namespace fs = std::filesystem;
using vexo_multimodal::utils::get_media_binary;

// A PNG signature and header chunk followed by noise, `size` bytes in all:
// libmagic calls it image/png, and nothing compresses it.
std::string png_of_size(std::size_t size) {
  std::string data(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x04\x00\x00\x00\x04"
      "\x00\x08\x02\x00\x00\x00\xf0\x7f\xbc\xd4",
      33);
  std::mt19937_64 rng(7);
  while (data.size() < size) {
    const auto v = rng();
    data.append(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, size - data.size()));
  }
  return data;
}

// Serves GET /<name> from memory, one connection at a time, "Connection: close".
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> files)
      : files_(std::move(files)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    // Wake the blocking accept with one last connection.
    asio::ip::tcp::socket wake(io_);
    std::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/" + name;
  }

 private:
  void serve() {
    while (true) {
      std::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      asio::streambuf request;
      asio::read_until(socket, request, "\r\n\r\n", ec);
      if (ec) continue;
      std::string line(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
      const auto start = line.find(' ') + 2, end = line.find(' ', start);
      auto it = files_.find(line.substr(start, end - start));
      const std::string& body = it == files_.end() ? missing_ : it->second;
      const std::string head = std::string("HTTP/1.1 ") + (it == files_.end() ? "404 Not Found" : "200 OK") +
                               "\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(body)}, ec);
    }
  }

  std::map<std::string, std::string> files_;
  std::string missing_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Input {
  std::string name;  // "1MB", "20MB"
  vexo::Bytes bytes;
  std::string base64;
  fs::path base64_file;
  std::string url;
};

class Inputs {
 public:
  static Inputs& get() {
    static Inputs inputs;
    return inputs;
  }
  const Input& operator[](const std::string& name) const { return inputs_.at(name); }
  ~Inputs() { fs::remove_all(dir_); }

 private:
  Inputs() {
    std::string pattern = (fs::temp_directory_path() / "vexo_bench_sources_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::map<std::string, std::string> served;
    for (auto [name, size] : {std::pair{"1MB", 1u << 20}, {"20MB", 20u << 20}}) {
      Input input{name, vexo::Bytes(png_of_size(size)), {}, dir_ / (std::string(name) + ".b64"), {}};
      input.base64 = vexo_multimodal::utils::encode_file_to_base64(input.bytes);
      std::ofstream(input.base64_file) << input.base64;
      served[std::string(name) + ".png"] = input.bytes.data;
      inputs_[name] = std::move(input);
    }
    server_ = std::make_unique<LoopbackServer>(std::move(served));
    for (auto& [name, input] : inputs_) input.url = server_->url(name + ".png");
  }
  fs::path dir_;
  std::map<std::string, Input> inputs_;
  std::unique_ptr<LoopbackServer> server_;
};

// One resolver call on a private event loop, as a blocking caller makes it.
void resolve(const vexo::Value& source, std::size_t expected_size, benchmark::State& state) {
  asio::io_context io;
  auto future = asio::co_spawn(io, get_media_binary(source), asio::use_future);
  io.run();
  if (future.get().first.size() != expected_size) state.SkipWithError("wrong size");
}

void BM_Bytes(benchmark::State& state, std::string name) {
  const Input& in = Inputs::get()[name];
  const vexo::Value source(in.bytes);
  for (auto _ : state) resolve(source, in.bytes.size(), state);
  state.SetBytesProcessed(state.iterations() * in.bytes.size());
}

void BM_Base64(benchmark::State& state, std::string name) {
  const Input& in = Inputs::get()[name];
  const vexo::Value source(in.base64);
  for (auto _ : state) resolve(source, in.bytes.size(), state);
  state.SetBytesProcessed(state.iterations() * in.bytes.size());
}

void BM_Url(benchmark::State& state, std::string name) {
  const Input& in = Inputs::get()[name];
  const vexo::Value source(in.url);
  for (auto _ : state) resolve(source, in.bytes.size(), state);
  state.SetBytesProcessed(state.iterations() * in.bytes.size());
}

void BM_Base64Tool(benchmark::State& state, std::string name) {
  const Input& in = Inputs::get()[name];
  for (auto _ : state) {
    if (vexo_bench::run_tool({"base64", "-d", in.base64_file.string()}) != 0) {
      state.SkipWithError("base64 failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * in.bytes.size());
}

void BM_Curl(benchmark::State& state, std::string name) {
  const Input& in = Inputs::get()[name];
  for (auto _ : state) {
    if (vexo_bench::run_tool({"curl", "-sf", "-o", "/dev/null", in.url}) != 0) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * in.bytes.size());
}

void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) vexo_bench::run_tool({"true"});
}

// Pairs of (library benchmark, tool benchmark) whose ratio is printed.
// Raw bytes have no tool counterpart; their row shows the library alone.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"get_media_binary/bytes/1MB", ""},     {"get_media_binary/base64/1MB", "base64_d/1MB"},
    {"get_media_binary/url/1MB", "curl/1MB"}, {"get_media_binary/bytes/20MB", ""},
    {"get_media_binary/base64/20MB", "base64_d/20MB"}, {"get_media_binary/url/20MB", "curl/20MB"},
};

}  // namespace

int main(int argc, char** argv) {
  for (const std::string name : {"1MB", "20MB"}) {
    benchmark::RegisterBenchmark(("get_media_binary/bytes/" + name).c_str(), BM_Bytes, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("get_media_binary/base64/" + name).c_str(), BM_Base64, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("base64_d/" + name).c_str(), BM_Base64Tool, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("get_media_binary/url/" + name).c_str(), BM_Url, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("curl/" + name).c_str(), BM_Curl, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("spawn_true", BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vexo_bench::RatioReporter reporter(kPairs, "ms");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
