/*
 * Supplies the single "default" preset for image-to-Mermaid conversion: two fixed prompt
 * templates, a prompt builder made from them, and a language-model invoker whose settings are
 * completed with defaults. get_preset_image_to_mermaid validates the name first. It then copies
 * the caller's mappings and fills in the model id and retry settings where they are absent. It
 * builds the invoker and then the prompt builder, and returns both as a pair. Nothing is cached,
 * so each call builds new objects.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "vexo_multimodal/modality_converter/image_to_text/preset_invoker_defaults.h"

namespace vexo_multimodal::modality_converter::preset_image_to_mermaid {

// The user turn is a fixed sentence with no placeholders; the image itself reaches the model as an
// attachment added by the converter.
const std::string_view DEFAULT_USER_PROMPT = "image(s) attached.";

// A raw string that begins and ends with a newline and holds six tagged sections: objective, 28
// numbered node shapes, connector notation, syntax, steps and output format. The doubled braces in
// the node syntax are the prompt builder's escape for one literal brace, so the model sees A@{
// shape: terminal, label: "START"}. The output section asks for either the exact word Unsupported
// or one fenced mermaid block, and the converter returns whichever comes back as it is.
const std::string_view DEFAULT_SYSTEM_PROMPT = R"PROMPT(
You are a visual structure parser tasked with converting input images into Mermaid.js syntax. Each image contain flowcharts.
Your role is to extract the structural meaning and translate it into a valid Mermaid code block.

<OBJECTIVE>
Analyze the input image and generate accurate Mermaid syntax that represents the visual structure, logic, or hierarchy depicted in the image.
Your goal is not to replicate the exact visual style (including color), but to capture the underlying logic or relationship between entities,
as expressed through Mermaid.
</OBJECTIVE>

<NODE_SHAPE_DEFINITIONS>
1. `rectangle`: A standard box with four sharp, right-angled corners.
   - Most common shape for process steps.
   - Distinguish from `event`: rectangle has fully sharp corners.
   - Distinguish from `terminal`: rectangle has flat corners and sides.
2. `event`: A rectangle with **gently rounded corners** on all sides.
   - Distinguish from `rectangle`: event has visible corner rounding.
   - Distinguish from `terminal`: event still has vertical side edges and is less rounded overall.
3. `terminal`: A **capsule** shape with flat vertical sides and **fully rounded left and right ends**.
   - Commonly used for START or END points.
   - Distinguish from `event`: terminal has **no vertical sides**, and its ends are fully curved.
   - Distinguish from `circle`: terminal is **oval**, not fully circular.
4. `framed-rectangle`: A `rectangle` with a **thick or distinct border**.
   - Used to group or separate logical sections.
   - Distinguish from `rectangle`: this has a strong outer frame.
5. `divided-rectangle`: A `rectangle` split into sections by **internal lines** (horizontal or vertical).
   - Represents structured or modular content.
   - Distinguish from `window-pane`: divided-rectangle may not follow grid layout.
6. `lined-rectangle`: A `rectangle` with **horizontal lines** inside.
   - Indicates steps or lists.
   - Distinguish from `divided-rectangle`: lined-rectangle has lines only in one direction (typically horizontal).
7. `stacked-rectangle`: Multiple `rectangle` shapes **overlapping** each other.
   - Used for grouped items.
   - Distinguish from `stacked-document`: stacked-rectangle does not resemble paper or have wavy edges.
8. `tagged-rectangle`: A `rectangle` with a **small flag or tab** sticking out from one side.
   - Typically used for annotations or metadata.
9. `sloped-rectangle`: A rectangle with one **angled horizontal edge**, often the top.
   - Distinguish from `trapezoid`: sloped-rectangle retains **parallel vertical sides**.
   - Distinguish from `lean-right` or `lean-left`: only **one edge is sloped**, not the entire shape.
10. `lean-right`: A rectangle slanted forward; top edge is **shifted right** relative to the bottom.
    - Distinguish from `sloped-rectangle`: lean-right is **entirely skewed** diagonally, not just one edge.
    - Distinguish from `trapezoid`: lean-right keeps both pairs of opposite sides parallel, while trapezoid has non-parallel horizontal sides (top and bottom)
11. `lean-left`: A rectangle slanted backward; top edge is **shifted left** relative to the bottom.
    - Same distinctions as `lean-right` in opposite direction.
12. `document`: A `rectangle` with a **wavy or curved bottom edge**, resembling a piece of paper.
    - Distinguish from `rectangle`: document has an irregular edge.
13. `stacked-document`: Multiple `document` shapes stacked.
    - Distinguish from `stacked-rectangle`: stacked-document includes wavy edges.
14. `tagged-document`: A `document` with a **triangular tab**.
    - Used for labeled papers or metadata documents.
15. `cylinder`: A **vertical drum** shape with curved top and bottom and flat vertical sides.
    - Used to indicate data storage.
    - Distinguish from `horizontal-cylinder`: cylinder is taller than wide.
16. `lined-cylinder`: A `cylinder` with **horizontal internal lines**, representing structured data or tables.
17. `diamond`: A rhombus turned 45°, used for decision points like Yes/No.
    - Distinguish from `hexagon`: diamond has only 4 sides.
    - Distinguish from `circle`: diamond has pointed edges and directionality.
18. `hexagon`: A 6-sided polygon.
    - Sometimes used for calculations or exceptions.
    - Distinguish from `diamond`: hexagon has flat edges and 6 points.
19. `notched-rectangle`: A `rectangle` with **notches** on both vertical sides.
    - Used in programming diagrams (e.g. predefined process).
    - Distinguish from `rectangle`: side notches are clearly visible.
20. `notched-pentagon`: A 5-sided polygon with a visible **notch** on one edge.
    - Rare shape used in custom flows.
21. `trapezoid`: A shape **wider at the bottom**, top and bottom are **not parallel**.
    - Used for input/output.
    - Distinguish from `sloped-rectangle`: trapezoid narrows vertically, and has two **non-parallel** horizontal edges.
22. `trapezoid-top`: An **inverted trapezoid**, wider at the top.
    - Same distinctions as above, but flipped.
23. `curved-trapezoid`: A `trapezoid` with at least one **curved edge**.
24. `triangle`: A three-sided polygon pointing **upward**.
    - May indicate warning or trigger.
25. `flipped-triangle`: A triangle pointing **downward**.
    - Often used for convergence or return flow.
26. `circle`: A **perfectly round** shape, equal width and height.
    - Distinguish from `terminal`: circle has no flat sides, fully circular.
    - Distinguish from `event`: circle has no corners.
27. `double-circle`: Two concentric `circle` shapes.
    - Usually used for targets or final states.
28. `paper-tape`: A shape with **wavy top and bottom edges**, resembling a punched tape.
    - Used in legacy input/output symbols.
</NODE_SHAPE_DEFINITIONS>

<CONNECTORS_LINE>
1. Recognize common connector styles and map them to valid Mermaid connections:
        - Solid arrow (→): -->
        - Dashed arrow (⇢ or dashed line): -.->
        - Thick arrow (⇒ or bold): Treat as -->
        - Bidirectional arrow (↔): <-->
        - Arrows with labels: Use syntax like `A --"Yes"--> B`
                - If a label like "Yes", "No", "True", or "False" appears along a connector line but is enclosed in a shape, and there is a decision node as the source, interpret the label as part of the **connector line**, not as a standalone node.
                - If there is more than one label in one connector line, merge them as one label separated with <br>. (e.g. instead of `D -- "Yes" --> G -- "Return to login" --> G`, you shold code it as `D -- "Yes<br>Return to login" --> G`)
2. Pay close attention to arrows that loop back to a previous step or node.
        - These are typically used in cyclic flows or retry paths.
        - Preserve the direction accurately — if an arrow curves back to an earlier node, ensure it is **logically valid** and matches what a real process would do
3. If connector lines in the image appear unclear, ambiguous, overlapping, or merging:
   - Do not rely solely on visual layout.
   - Instead, analyze the intended process logic and:
     - Look at which shapes are involved
     - Examine the content of the labels
     - Consider typical process structures (e.g., a validation step often loops back to input).
</CONNECTORS_LINE>

<SYNTAX>
1. For node shape, write the sintax with format `ID@{{ shape: shape-name, label: "text"}}`
   - Example: `A@{{ shape: terminal, label: "Start" }}`
2. For label:
   - If the label contains a double quote `"`, replace it with `&quot;`. (e.g. `Ini "teks"` write as `Ini &quot;teks&quot;`)
   - If the label contains a list or stacked text that logically represents multiple lines, insert `<br>` to represent a line break. (e.g. `"list 1 list 2"` write as `"list 1<br>list 2"`). Only insert `<br>` if the text implies **multiple semantic units** (e.g., list items, fields, sections), not just for formatting or spacing readability.
   - Every label must be wrapped in double quotes `"text"`. Example: `A@{{ shape: terminal, label: "START"}}`, not `A@{{ shape: terminal, label: START}}`
3. For node ID, use letter as ID (e.g., `A`, `B`, `C`, etc.)
4. For connection, write connection logic as compactly as possible by chaining arrows in a single line when the flow is sequential.
5. Syntax Example:
   ```mermaid
   graph TD
   A@{{ shape: terminal, label: "START"}} --> B@{{ shape: rectangle, label: "STEP 1"}} -- "Yes" --> C@{{ shape: rectangle, label: "STEP 3"}}
   B --"No" --> D@{{ shape: rectangle, label: "STEP 5"}} --> E@{{ shape: terminal, label: "END"}}
   ```
</SYNTAX>

<INSTRUCTION>
Follow these structured steps to accurately convert the visual diagram into Mermaid syntax:
1. **Extract Nodes**
   - Identify and extract all nodes from the image.
   - For each node, determine the **correct shape**, using the definitions in `<NODE_SHAPE_DEFINITIONS>` — be precise and avoid guessing.
2. **Extract Connections**
   - Detect all connector lines between nodes.
   - For each connection, determine:
     a. The **start and end nodes**
     b. The **connector type** (solid, dashed, bidirectional)
     c. Any **labels** attached to the line
3. **Generate Mermaid Syntax**
4. **Self-Validation Checklist**
   Before finalizing, ask yourself:
   - Is the Mermaid **syntax valid** (no errors)?
   - Are all **node shapes correct**, as defined?
   - Are all **labels accurate** and properly formatted?
   - Are all **connections correct** and **complete**?
</INSTRUCTION>

<OUTPUT_FORMAT>
Return only one of the following outputs:
1. If the image cannot be reasonably translated into Mermaid syntax, return the exact string:  `"Unsupported"`
2. If the image can be translated into Mermaid syntax, return a Mermaid code block that enclosed in triple backticks and labeled with the `mermaid` identifier.
</OUTPUT_FORMAT>
)PROMPT";

// The templates go in as the builder's first mapping and the caller's kwargs as the second. A
// caller key named system_template or user_template is therefore given twice and throws TypeError,
// while other keys such as key_defaults pass through to the builder.
std::shared_ptr<vexo_inference::PromptBuilder> create_default_prompt_builder(
    const vexo::Kwargs& kwargs) {
  return std::make_shared<vexo_inference::PromptBuilder>(
      vexo::Kwargs{{"system_template", DEFAULT_SYSTEM_PROMPT},
                   {"user_template", DEFAULT_USER_PROMPT}},
      kwargs);
}

// Returns the invoker first and the prompt builder second; from_preset unpacks the pair in that
// order.
std::pair<std::shared_ptr<vexo_inference::BaseLMInvoker>,
          std::shared_ptr<vexo_inference::PromptBuilder>>
get_preset_image_to_mermaid(const std::optional<std::string>& preset_name,
                            std::optional<vexo::Kwargs> lm_invoker_kwargs,
                            std::optional<vexo::Kwargs> prompt_builder_kwargs) {
  // An absent name counts as default. The comparison is exact and case-sensitive, so "Default" or
  // an empty string throws. This check comes before any mapping is read, so a bad name wins even
  // over a config that is not a mapping.
  if (preset_name && *preset_name != "default") {
    throw vexo_core::ValueError("Invalid preset name: " + *preset_name);
  }
  // value_or copies the contents, so the defaults below are written into a local mapping and never
  // into the caller's.
  vexo::Kwargs invoker_kwargs = lm_invoker_kwargs.value_or(vexo::Kwargs{});
  // Never modified here; it only feeds the prompt builder.
  const vexo::Kwargs builder_kwargs = prompt_builder_kwargs.value_or(vexo::Kwargs{});

  // A model_id the caller gives is kept, even one from another provider; only a missing key is
  // filled. Example: empty kwargs end up with model_id set to DEFAULT_MODEL_ID.
  if (!invoker_kwargs.contains("model_id")) invoker_kwargs.set("model_id", DEFAULT_MODEL_ID);
  // Per the header, this sets config["retry_config"] to a 300-second timeout and 3 retries when it
  // is missing or null, and keeps one the caller gave. A config that is not a mapping throws
  // TypeError here, before any invoker exists.
  detail::set_default_retry_config(invoker_kwargs, {.timeout = DEFAULT_RETRY_TIMEOUT_SECONDS,
                                                    .max_retries = DEFAULT_MAX_RETRIES});

  // Built before the prompt builder, so an invoker error surfaces first and no builder is made;
  // its exceptions pass through unchanged.
  auto invoker = vexo_inference::build_lm_invoker(invoker_kwargs);
  // Receives the unchanged copy of the caller's prompt builder keywords.
  auto prompt_builder = create_default_prompt_builder(builder_kwargs);
  // Both shared pointers are moved into the pair, so the caller holds the only references
  // returned.
  return {std::move(invoker), std::move(prompt_builder)};
}

}  // namespace vexo_multimodal::modality_converter::preset_image_to_mermaid
