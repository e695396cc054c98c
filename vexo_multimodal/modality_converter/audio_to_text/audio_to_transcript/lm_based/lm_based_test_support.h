// Shared by the LM-based transcriber's tests: a tiny WAV file written by
// hand, so that the tests need no audio library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::lm_based_test {

// A mono 16-bit PCM WAV file at 16 kHz of `frames` silent samples.
inline vexo::Bytes wav(std::size_t frames = 1600) {
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string out = "RIFF";
  le(out, static_cast<std::uint32_t>(36 + 2 * frames), 4);
  out += "WAVEfmt ";
  le(out, 16, 4), le(out, 1, 2), le(out, 1, 2), le(out, 16000, 4), le(out, 32000, 4), le(out, 2, 2), le(out, 16, 2);
  out += "data";
  le(out, static_cast<std::uint32_t>(2 * frames), 4);
  out.append(2 * frames, '\0');
  return vexo::Bytes(std::move(out));
}

}  // namespace vexo_multimodal::modality_converter::lm_based_test
