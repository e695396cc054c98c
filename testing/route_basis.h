// Embeddings for routing tests: each route of a router preset gets a basis
// vector of its own, every utterance of the route embeds as that vector, and
// a test picks the image's vector to choose the route it should land on.
//
//   const auto basis = vexo::testing::route_basis("image", "multimodal");
//   embed.text_vectors(basis.text_function());
//   embed.image_vector(basis.of("chart"));     // routes to "chart"
//   embed.image_vector(basis.unrelated());     // similar to no route
//
// Needs the router extra (links vexo_pipeline_router).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_pipeline/router/presets.h"

namespace vexo::testing {

struct RouteBasis {
  std::map<std::string, std::size_t, std::less<>> route_dimension;
  std::map<std::string, std::string, std::less<>> route_of_utterance;
  std::size_t dimensions = 0;  // one per route, and one that no route uses

  std::vector<float> of(std::string_view route) const {
    std::vector<float> v(dimensions, 0.f);
    v.at(route_dimension.find(route)->second) = 1.f;
    return v;
  }
  std::vector<float> unrelated() const {
    std::vector<float> v(dimensions, 0.f);
    v.back() = 1.f;
    return v;
  }
  // Utterances embed as their route's vector; any other text as unrelated().
  std::function<std::vector<float>(const std::string&)> text_function() const {
    return [basis = *this](const std::string& text) {
      const auto it = basis.route_of_utterance.find(text);
      return it == basis.route_of_utterance.end() ? basis.unrelated() : basis.of(it->second);
    };
  }
};

inline RouteBasis route_basis(std::string_view modality, std::string_view preset_name) {
  const vexo_pipeline::RouterPreset* preset =
      vexo_pipeline::find_router_preset(modality, preset_name);
  if (!preset) throw std::invalid_argument("no such router preset");
  RouteBasis basis;
  for (const auto& route : preset->routes) {
    basis.route_dimension.emplace(std::string(route.name), basis.route_dimension.size());
    for (std::string_view u : route.utterances)
      basis.route_of_utterance.emplace(std::string(u), std::string(route.name));
  }
  basis.dimensions = basis.route_dimension.size() + 1;
  return basis;
}

}  // namespace vexo::testing
