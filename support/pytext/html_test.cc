/*
 * Checks html_unescape() against a table of inputs and exact expected outputs covering named,
 * legacy, prefix, numeric and non-reference cases.
 */
#include "support/pytext/html.h"

#include <gtest/gtest.h>

namespace vexo::pytext {
namespace {

// Unknown names over 32 characters, names broken by '\r', and '&' with no name or digits come out
// untouched.
TEST(HtmlUnescapeTest, DecodesReferencesAsPython) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"it&amp;#39;s", "it&#39;s"},  // one level only
      {"&lt;i&gt;x&lt;/i&gt;", "<i>x</i>"},
      // Legacy names without ';' and the longest-prefix rule.
      {"&notit; &notin; &not", "\u00acit; \u2209 \u00ac"},
      {"&ampx;", "&x;"},
      {"a&amp\u00e9;", "a&\u00e9;"},
      {"&Eacute;t&eacute", "\u00c9t\u00e9"},
      {"&AMP&amp", "&&"},
      {"&nbsp\r;", "\u00a0\r;"},
      // Numeric references and their replacements.
      {"&#39;&#x27;&#X41", "''A"},
      {"&#0;&#x80;&#xD800;&#x110000;&#1114112;&#99999999999999999999;",
       "\ufffd\u20ac\ufffd\ufffd\ufffd\ufffd"},
      {"&#1;&#xFFFE;&#65;", "A"},
      // Not references.
      {"& &# &#x &#xg &;", "& &# &#x &#xg &;"},
      {"&zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz;", "&zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz;"},
      {"&\rnbsp;", "&\rnbsp;"},
      {"no refs", "no refs"},
  };
  // Streaming c.in names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(html_unescape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vexo::pytext
