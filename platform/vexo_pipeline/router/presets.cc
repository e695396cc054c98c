/*
 * Holds the built-in router presets as compile-time tables and looks them up by modality and name.
 * Each route pairs a name and a one-line description, shown to the language-model router, with
 * example utterances that the semantic router embeds. A preset bundles its routes with a default
 * route and a score threshold. The tables have static storage, so the pointers find_router_preset
 * returns stay valid for the whole program, and routers keep them without owning them.
 */
#include "platform/vexo_pipeline/router/presets.h"

#include <array>

namespace vexo_pipeline {
namespace {

using U = std::string_view;

// --- "multimodal" -----------------------------------------------------------
constexpr std::array<U, 5> kChart{
    "a bar chart comparing values across categories",
    "a line chart showing a trend over time",
    "a pie chart with labelled percentage slices",
    "a stacked column chart with a legend and axis labels",
    "a business chart from a report with plotted figures"};
// Utterances of "data_visualization". When adding or removing one, change the array size too:
// fewer initializers than the size leave empty string_views, which prepare() would still embed or
// store.
constexpr std::array<U, 5> kDataVisualization{
    "an infographic combining icons, numbers and small charts",
    "a heat map with a colour scale",
    "a dashboard with several gauges, charts and key figures",
    "a choropleth map coloured by statistics",
    "a scatter plot of many data points with a fitted line"};
// Utterances of "document", for pages that are mostly text.
constexpr std::array<U, 5> kDocument{
    "a scanned page of printed text",
    "a photo of a letter or an invoice",
    "a form with fields, labels and signatures",
    "a page of a contract or report with paragraphs",
    "a receipt with item lines and a total"};
// Utterances of "engineering_drawing", for drawings and plans rather than photographed parts.
constexpr std::array<U, 5> kEngineeringDrawing{
    "a technical drawing with dimensions and tolerances",
    "a blueprint of a building floor plan",
    "an orthographic projection of a part with a title block",
    "a CAD drawing with section views",
    "an architectural plan with measurements"};
// Utterances of "general_image". The default route also has utterances, so it can win on
// similarity as well as by fallback.
constexpr std::array<U, 5> kGeneralImage{
    "a photograph of people outdoors",
    "a picture of an animal",
    "a landscape photo with sky and trees",
    "a photo of food on a table",
    "a street scene with cars and buildings"};
// Utterances of "grid_diagram".
constexpr std::array<U, 5> kGridDiagram{
    "a grid of equally sized cells with labels",
    "a matrix diagram with rows and columns of boxes",
    "a calendar-like grid layout",
    "a game board or tiled grid",
    "a two by two quadrant diagram"};
// Utterances of "mechanical_part", covering photos, renderings and exploded views.
constexpr std::array<U, 5> kMechanicalPart{
    "a photo of a machined metal part",
    "a gear, bolt or bearing on a plain background",
    "a 3D rendering of a mechanical component",
    "an engine part or assembly",
    "an exploded view of a mechanical assembly"};
// Utterances of "presentation".
constexpr std::array<U, 5> kPresentation{
    "a presentation slide with a title and bullet points",
    "a slide deck page with a logo and headline",
    "a keynote slide with an image and short text",
    "a lecture slide with numbered points",
    "a slide with a title, subtitle and footer"};
// Utterances of "scientific_diagram", for illustrations rather than plotted results.
constexpr std::array<U, 5> kScientificDiagram{
    "a labelled diagram of a cell or organism",
    "a physics diagram with forces and arrows",
    "a chemical structure or reaction scheme",
    "a schematic of an experiment setup",
    "an illustration of a biological process"};
// Utterances of "scientific_figure", for plots and panels taken from papers.
constexpr std::array<U, 5> kScientificFigure{
    "a figure from a research paper with panels a, b and c",
    "a plot with error bars from an experiment",
    "a microscopy image with a scale bar",
    "a multi-panel scientific figure with a caption",
    "a spectrum or signal plot with labelled peaks"};
// Utterances of "table".
constexpr std::array<U, 5> kTable{
    "a table with rows and columns of numbers",
    "a spreadsheet with a header row",
    "a pricing table comparing plans",
    "a timetable or schedule in tabular form",
    "a data table with borders and totals"};
// Utterances of "diagram".
constexpr std::array<U, 5> kDiagram{
    "a flowchart with boxes, decisions and arrows",
    "a sequence diagram between components",
    "a system architecture diagram with connected services",
    "a process diagram with steps linked by arrows",
    "a mind map with branches from a central idea"};
// Utterances of "organization_chart".
constexpr std::array<U, 5> kOrganizationChart{
    "an organization chart of a company hierarchy",
    "an org chart with managers and teams",
    "a reporting structure with names and job titles",
    "a tree of departments under a chief executive",
    "a hierarchy chart of roles in an organization"};

// This order sets the order of prepare()'s batches, the tie-break order of the cosine scan and the
// line order of the language-model route list. The names become valid_routes() and the data
// store's ids and "route" metadata. Renaming a route makes hits from an index filled under the old
// name count as no match.
constexpr std::array kMultimodalRoutes{
    RoutePreset{"chart", "A chart plotting values: bar, line, pie or column charts.", kChart},
    RoutePreset{"data_visualization",
                "Other data visualizations: infographics, heat maps, dashboards, scatter plots.",
                kDataVisualization},
    RoutePreset{"document", "A page of text: scanned documents, letters, forms, receipts.",
                kDocument},
    RoutePreset{"engineering_drawing",
                "A technical or architectural drawing with dimensions, plans or blueprints.",
                kEngineeringDrawing},
    RoutePreset{"general_image", "Any other photo or picture.", kGeneralImage},
    RoutePreset{"grid_diagram", "A diagram laid out as a grid or matrix of cells.", kGridDiagram},
    RoutePreset{"mechanical_part", "A mechanical part or assembly, photographed or rendered.",
                kMechanicalPart},
    RoutePreset{"presentation", "A presentation slide.", kPresentation},
    RoutePreset{"scientific_diagram",
                "A labelled scientific illustration: biology, physics, chemistry.",
                kScientificDiagram},
    RoutePreset{"scientific_figure",
                "A figure from a scientific paper: plots, panels, microscopy.", kScientificFigure},
    RoutePreset{"table", "A table or spreadsheet.", kTable},
    RoutePreset{"diagram", "A flowchart, process, sequence or architecture diagram.", kDiagram},
    RoutePreset{"organization_chart", "An organization chart of people or departments.",
                kOrganizationChart},
};

// --- "domain_specific" --------------------------------------------------------
constexpr std::array<U, 3> kDsGeneral{"a photograph of an everyday scene", "a picture of people",
                                      "a picture of an object or animal"};
// Utterances of "engineering_diagram". Every domain_specific route has three utterances.
constexpr std::array<U, 3> kDsEngineering{"a technical drawing with dimensions",
                                          "a circuit or wiring schematic",
                                          "a mechanical or piping diagram"};
// Utterances of "healthcare_x_ray".
constexpr std::array<U, 3> kDsXRay{"a chest x-ray", "a dental x-ray",
                                   "a radiograph of a bone fracture"};
// Utterances of "healthcare_mri_ct_scan".
constexpr std::array<U, 3> kDsMriCt{"a brain MRI scan slice", "an abdominal CT scan",
                                    "a cross-sectional medical scan"};
// Utterances of "diagram", whose name also appears in the multimodal preset.
constexpr std::array<U, 3> kDsDiagram{"a flowchart with arrows", "a sequence diagram",
                                      "a system architecture diagram"};
// Utterances of "organizational_chart".
constexpr std::array<U, 3> kDsOrg{"an organization chart", "a company hierarchy chart",
                                  "a team reporting structure"};

// Six routes of three utterances make 18 texts, embedded as calls of 10 and 8 at the default batch
// size. Some names differ from the multimodal ones ("engineering_diagram",
// "organizational_chart"), so code matching route names must follow the preset in use.
constexpr std::array kDomainSpecificRoutes{
    RoutePreset{"general_image", "Any image that fits none of the other routes.", kDsGeneral},
    RoutePreset{"engineering_diagram",
                "An engineering drawing or schematic: mechanical, electrical, civil, piping.",
                kDsEngineering},
    RoutePreset{"healthcare_x_ray", "A medical X-ray radiograph.", kDsXRay},
    RoutePreset{"healthcare_mri_ct_scan", "A medical MRI or CT scan image.", kDsMriCt},
    RoutePreset{"diagram", "A flowchart, process, sequence or architecture diagram.", kDsDiagram},
    RoutePreset{"organizational_chart", "An organizational chart of people, roles or teams.",
                kDsOrg},
};

// The pair (modality, name) is the lookup key. Each default route, "general_image", is also one of
// its preset's routes. 0.15 is score_threshold: the semantic router compares its best similarity
// against it, and the language-model router does not read it.
constexpr std::array kPresets{
    RouterPreset{"image", "multimodal", kMultimodalRoutes, "general_image", 0.15},
    RouterPreset{"image", "domain_specific", kDomainSpecificRoutes, "general_image", 0.15},
};

}  // namespace

// Linear search with exact, case-sensitive matching of both strings. It returns the first match,
// or nullptr, which both from_preset functions turn into a ValueError.
const RouterPreset* find_router_preset(std::string_view modality, std::string_view name) {
  for (const RouterPreset& p : kPresets)
    if (p.modality == modality && p.name == name) return &p;
  return nullptr;
}

}  // namespace vexo_pipeline
