// Captions one image with a language model: free-text captions, a structured
// caption, or a Mermaid diagram of a flowchart.
//
//   GOOGLE_API_KEY=... caption_image photo.jpg
//   VEXO_DEMO_MODEL_ID=openai/gpt-4o-mini OPENAI_API_KEY=... caption_image --mode structured URL
//   caption_image --sample            # draws a small picture with libvips and captions it
//
// The model is VEXO_DEMO_MODEL_ID, else DEFAULT_IMAGE_CAPTIONING_MODEL_ID, else
// the preset's own (google/gemini-2.5-flash). Keys come from the environment
// as the invokers read them: GOOGLE_API_KEY, OPENAI_API_KEY, OPENAI_BASE_URL.
// Exit status: 0 on success, 1 when the conversion fails, 2 for a usage or
// configuration problem.
#include <vips/vips8>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/modality_converter/image_to_text.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace {

using vexo_multimodal::modality_converter::BaseModalityConverter;
using vexo_multimodal::modality_converter::LMBasedImageToCaption;
using vexo_multimodal::modality_converter::LMBasedImageToMermaid;

// Printed through fail_with to stderr, with status 0 for -h or --help and 2 for an unknown or
// incomplete argument, a mode other than the three listed, or a call naming both or neither of
// IMAGE and --sample.
constexpr std::string_view kUsage =
    "usage: caption_image [--mode caption|structured|mermaid] [--language NAME] (IMAGE | --sample)\n"
    "  IMAGE     a local path, an http(s) URL, an s3:// URI or base64 text\n"
    "  --sample  caption a small picture drawn with libvips instead\n";

// Shown with status 2 before any conversion when no model is configured, and again after the error
// line when a conversion fails with VEXO-MM-INVALID-CONFIG.
constexpr std::string_view kNoModel =
    "caption_image: no language model is configured. Set one of:\n"
    "  GOOGLE_API_KEY=<key>                          uses google/gemini-2.5-flash\n"
    "  VEXO_DEMO_MODEL_ID=openai/gpt-4o-mini OPENAI_API_KEY=<key>\n"
    "  VEXO_DEMO_MODEL_ID=google/<model> GOOGLE_API_KEY=<key>\n"
    "  VEXO_DEMO_MODEL_ID=openai-compatible/http://127.0.0.1:8000/v1:<model>\n"
    "                                                a local OpenAI-compatible server (key optional)\n"
    "OPENAI_BASE_URL points openai/<model> at another endpoint. DEFAULT_IMAGE_CAPTIONING_MODEL_ID\n"
    "is used when VEXO_DEMO_MODEL_ID is unset.\n";

// The structured mode asks for this schema.
constexpr std::string_view kSchema =
    "subject: <the main subject>\nsetting: <where it is>\ncolours: [<main colours>]\n"
    "text_in_image: <any visible text, or N/A>";

// An unset variable and one set to the empty string are both absent, so GOOGLE_API_KEY= on its own
// still leads to kNoModel.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// A 320x200 PNG: sky over sea, an orange sun and a small boat.
std::string sample_png() {
  // A nonzero result becomes a RuntimeError, which main reports with status 1.
  if (VIPS_INIT("caption_image") != 0) throw vexo_core::RuntimeError("libvips did not start");
  constexpr int kWidth = 320, kHeight = 200, kHorizon = 120;
  // Packed rows of three bytes per pixel, top row first: pixel (x, y) starts at byte (y * 320 + x)
  // * 3, so (2, 1) starts at byte 966.
  std::vector<unsigned char> rgb(kWidth * kHeight * 3);
  auto paint = [&](int x, int y, int r, int g, int b) {
    unsigned char* p = &rgb[(y * kWidth + x) * 3];
    p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g),
    p[2] = static_cast<unsigned char>(b);
  };
  // Each pixel first gets its sky or sea colour, then the sun, hull and mast tests paint over it
  // where they match.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool sky = y < kHorizon;
      // The sky lightens toward the horizon, (90, 150, 230) at y = 0 to (149, 189, 230) at y =
      // 118; the sea darkens downward, green 110 and blue 220 at y = 120 to 70 and 141 at y = 199.
      paint(x, y, sky ? 90 + y / 2 : 20, sky ? 150 + y / 3 : 70 + (kHeight - y) / 2,
            sky ? 230 : 140 + (kHeight - y));
      // A disc of radius 28 around (250, 55); the strict test leaves (278, 55) unpainted but
      // paints (277, 55).
      const int dx = x - 250, dy = y - 55;
      if (dx * dx + dy * dy < 28 * 28) paint(x, y, 250, 190, 60);                 // sun
      // The hull narrows by one pixel on each side per row: row 130 spans x 100 to 189, row 147
      // spans x 117 to 172.
      if (y >= 130 && y < 148 && x >= 100 + (y - 130) && x < 190 - (y - 130)) {  // hull
        paint(x, y, 120, 60, 30);
      }
      // Six pixels wide at x 142 to 147, the mast runs from row 80 down to row 129, just above the
      // hull's top row.
      if (x >= 142 && x < 148 && y >= 80 && y < 130) paint(x, y, 235, 235, 235);  // mast
    }
  }
  vips::VImage picture = vips::VImage::new_from_memory(rgb.data(), rgb.size(), kWidth, kHeight, 3,
                                                       VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t length = 0;
  // The ".png" suffix selects the encoder; the buffer comes from GLib, so its bytes are copied
  // into the string before g_free releases it.
  picture.write_to_buffer(".png", &buffer, &length);
  std::string png(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return png;
}

int fail_with(std::string_view message, int status) {
  std::cerr << message;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "caption";
  std::string language = "English";
  std::optional<std::string> image;
  bool sample = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A trailing "--mode" or "--language" with no value fails this test and ends in the usage
    // error below, since it starts with "--".
    if ((arg == "--mode" || arg == "--language") && i + 1 < argc) {
      (arg == "--mode" ? mode : language) = argv[++i];
    } else if (arg == "--sample") {
      sample = true;
    } else if (arg == "-h" || arg == "--help") {
      return fail_with(kUsage, 0);
    } else if (!arg.starts_with("--") && !image) {
      // Only the first non-option argument is the image; a second one falls through to the usage
      // error.
      image = std::string(arg);
    } else {
      return fail_with(kUsage, 2);
    }
  }
  if (mode != "caption" && mode != "structured" && mode != "mermaid") return fail_with(kUsage, 2);
  if (sample == image.has_value()) return fail_with(kUsage, 2);

  // VEXO_DEMO_MODEL_ID takes precedence; DEFAULT_IMAGE_CAPTIONING_MODEL_ID is read only when it is
  // absent.
  const std::optional<std::string> model_id =
      env("VEXO_DEMO_MODEL_ID") ? env("VEXO_DEMO_MODEL_ID") : env("DEFAULT_IMAGE_CAPTIONING_MODEL_ID");
  // With no model id, only GOOGLE_API_KEY will do: OPENAI_API_KEY alone still gets kNoModel and
  // status 2.
  if (!model_id && !env("GOOGLE_API_KEY")) return fail_with(kNoModel, 2);
  vexo::Kwargs invoker_kwargs;
  if (model_id) invoker_kwargs.set("model_id", *model_id);

  try {
    std::shared_ptr<BaseModalityConverter> converter;
    vexo::Kwargs options;
    if (mode == "mermaid") {
      converter = LMBasedImageToMermaid::from_preset("default", invoker_kwargs);
    } else {
      converter = LMBasedImageToCaption::from_preset(mode == "caption" ? "default" : "structured",
                                                     invoker_kwargs);
      // Mermaid mode leaves options empty; both caption modes ask for three captions in the chosen
      // language.
      options = {{"language", language}, {"number_of_captions", 3}};
      if (mode == "structured") {
        options.set("output_schema", kSchema);
        options.set("schema_description", "Describe only what is visible in the main image.");
      }
    }
    vexo::Value source;
    if (sample) {
      source = vexo::Value(vexo::Bytes(sample_png()));
      std::cerr << "caption_image: captioning a 320x200 sample picture (sea, sun and a boat)\n";
    } else {
      source = vexo::Value(*image);
    }
    const auto result = vexo_core::run_blocking(converter->convert(source, options));

    std::cout << result.result << "\n";
    if (mode == "structured") {
      // The parsed block appears only when the metadata reads as a CaptionResult; std::get throws
      // if its captions are not a map, ending in the std::exception handler with status 1.
      if (auto caption = result.metadata_as<vexo_multimodal::schema::CaptionResult>()) {
        std::cout << "\nparsed: "
                  << vexo::dump_json(std::get<vexo::Map>(caption->captions), 2) << "\n";
      }
    }
    return 0;
  } catch (const vexo_multimodal::exceptions::MultimodalError& e) {
    std::cerr << "caption_image: " << e.what() << " (" << e.code() << ", " << e.reference_id()
              << ")\n";
    if (e.code() == "VEXO-MM-INVALID-CONFIG") std::cerr << "\n" << kNoModel;
    // VEXO-MM-INVALID-CONFIG counts as a configuration problem with status 2; any other multimodal
    // error code gives status 1.
    return e.code() == "VEXO-MM-INVALID-CONFIG" ? 2 : 1;
  } catch (const vexo_core::BaseError& e) {
    std::cerr << "caption_image: " << e.type_name() << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "caption_image: " << vexo_core::exception_type_name(e) << ": " << e.what()
              << "\n";
    return 1;
  }
}
