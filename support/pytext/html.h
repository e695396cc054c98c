// HTML character references decoded as Python's html.unescape decodes them:
// every HTML 5 named reference (with the legacy names that may omit the ';'
// and the longest-prefix rule for unknown names), decimal and hexadecimal
// references with the HTML 5 replacements (C1 controls read as Windows-1252,
// NUL, surrogates and values past U+10FFFF as U+FFFD, non-characters and
// most controls dropped).
//
//   vexo::pytext::html_unescape("it&amp;#39;s &lt;b&gt;")  // "it&#39;s <b>"
//   vexo::pytext::html_unescape("&notit; &#x41;")           // "¬it; A"
//
// Text without '&' is returned as it is.
#pragma once

#include <string>
#include <string_view>

namespace vexo::pytext {

std::string html_unescape(std::string_view text);

}  // namespace vexo::pytext
