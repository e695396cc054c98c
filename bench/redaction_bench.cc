// Throughput of redact_text on typical log lines (one with provider tokens,
// options, URL user information and JSON secrets), a 2000-character error
// message, an 8000-character traceback and inputs that make the patterns
// backtrack. bench/run_redaction.sh compares the figures with Python's `re`
// running the same patterns on the same inputs.
//
//   vexo_bench_redaction [--dump_inputs=DIR] [benchmark flags]
//
// --dump_inputs writes every input to DIR/<name>.txt and its redaction to
// DIR/<name>.out before the benchmarks run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vexo_multimodal/utils/redaction.h"

namespace {

std::string repeat_to(std::string_view unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

std::string traceback(std::size_t size) {
  std::string out = "Traceback (most recent call last):\n";
  for (int frame = 0; out.size() < size; ++frame) {
    out += "  File \"/home/ci/work/vexo_multimodal/modality_converter/image_to_caption_" +
           std::to_string(frame) + ".py\", line " + std::to_string(100 + frame * 7) +
           ", in _convert\n    result = await self._invoker.invoke(prompt, api_key=self._api_key)\n";
  }
  out.resize(size - 1);
  return out + "\n";
}

// Near misses that make each pattern backtrack: long runs after key words,
// separators without values, unclosed quotes, URLs and paths that never end.
std::string adversarial() {
  const std::string line = "'token': '" + std::string(200, 'a') + " Bearer" + std::string(100, ' ') +
                           ", authorization:" + std::string(200, 'x') + " http://" +
                           std::string(200, 'b') + " C:\\" + repeat_to("c\\", 100) +
                           "\\ password" + std::string(100, ' ') + "x " +
                           repeat_to("authorization:", 280) + "\n";
  return repeat_to(line, 8000);
}

const std::vector<std::pair<std::string, std::string>>& inputs() {
  static const std::vector<std::pair<std::string, std::string>> all = {
      {"log_clean",
       "2024-05-01T12:00:03.123Z INFO vexo_multimodal.converter converted image in 0.42 s "
       "(1280x720, 3 captions, model openai/gpt-4o)"},
      {"log_secrets",
       "2024-05-01T12:00:03.123Z WARN request failed: Authorization: Bearer eyJhbGciOi.abc.def "
       "api_key=sk-1234567890 password: \"hunter2\" for user bob"},
      {"log_url_path",
       "2024-05-01T12:00:03.123Z DEBUG fetched https://user:pw@cdn.example.com:8443/media/a.png"
       "?sig=abc#x into /tmp/vexo/job-42/a.png (copy at C:\\Users\\bob\\a.png)"},
      {"log_shapes",
       "2024-05-01T12:00:03.123Z ERROR push as ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 failed; "
       "retry: git --token abc123 postgres://app:pw@db:5432/app {\"client_secret\": \"s3\"}"},
      {"error_2000",
       repeat_to("ValueError: could not decode image from https://example.com/img/123.jpg?x=1; "
                 "payload: 1234 bytes; cache at /var/cache/vexo/123.jpg; retrying in 2 s. ",
                 2000)},
      {"traceback_8000", traceback(8000)},
      {"adversarial_8000", adversarial()},
  };
  return all;
}

void BM_RedactText(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    std::string out = vexo_multimodal::utils::redact_text(*input);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input->size()));
}

void dump_inputs(const std::string& dir) {
  for (const auto& [name, text] : inputs()) {
    std::ofstream(dir + "/" + name + ".txt", std::ios::binary) << text;
    std::ofstream(dir + "/" + name + ".out", std::ios::binary)
        << vexo_multimodal::utils::redact_text(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kDump = "--dump_inputs=";
    if (std::string_view(argv[i]).substr(0, kDump.size()) == kDump) {
      dump_inputs(std::string(argv[i] + kDump.size()));
    } else {
      args.push_back(argv[i]);
    }
  }
  for (const auto& [name, text] : inputs())
    benchmark::RegisterBenchmark(("BM_RedactText/" + name).c_str(), BM_RedactText, &text);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
