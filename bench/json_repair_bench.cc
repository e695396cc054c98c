// Lenient reading of a malformed 200-item model answer (a fence and prose
// around an array of objects with trailing commas, single quotes and unquoted
// keys), next to a strict parse of the repaired text as the yardstick.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/json_repair/json_repair.h"

namespace {

// Built once: 200 objects with unquoted keys, single-quoted strings, trailing commas in both
// arrays and objects, and True/None literals, all inside a json fence with prose before and after.
const std::string& malformed_answer() {
  static const std::string text = [] {
    std::string s = "Sure! Here are the captions you asked for:\n```json\n[\n";
    for (int i = 0; i < 200; ++i) {
      s += "  {id: " + std::to_string(i) + ", 'caption': 'A photo of item " + std::to_string(i) +
           " on a wooden table, seen from above',\n   \"tags\": ['photo', 'table', \"item\",],"
           " score: 0." + std::to_string(100 + i) + ", ok: True, note: None,},\n";
    }
    s += "]\n```\nLet me know if you need anything else.";
    return s;
  }();
  return text;
}

// The repaired text, computed once, is input that needs no further repair; the last two benchmarks
// compare repair and strict parsing on it.
const std::string& repaired_answer() {
  static const std::string text = vexo::repair_json_text(malformed_answer());
  return text;
}

void BM_RepairJsonTextMalformed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexo::repair_json_text(malformed_answer()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(malformed_answer().size()));
}
BENCHMARK(BM_RepairJsonTextMalformed);

// The same input as the previous benchmark, but repair_json yields a value instead of text, so
// this also measures building that value.
void BM_RepairJsonValueMalformed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexo::repair_json(malformed_answer()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(malformed_answer().size()));
}
BENCHMARK(BM_RepairJsonValueMalformed);

// Repair cost on input that needs no change, to set against the strict parse below.
void BM_RepairJsonTextStrict(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexo::repair_json_text(repaired_answer()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(repaired_answer().size()));
}
BENCHMARK(BM_RepairJsonTextStrict);

void BM_StrictParseRepaired(benchmark::State& state) {
  // nlohmann's strict parser is the yardstick; it throws if the repaired text is not strict JSON.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(repaired_answer()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(repaired_answer().size()));
}
BENCHMARK(BM_StrictParseRepaired);

}  // namespace

BENCHMARK_MAIN();
