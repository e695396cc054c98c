// Lenient JSON reading for language-model answers: whatever text a model
// returns, `repair_json` turns it into a value, repairing the usual faults of
// model-written JSON on the way. It never fails on its input (the only error it
// can raise is std::bad_alloc).
//
//   vexo::Value v = vexo::repair_json("Sure!\n```json\n{'captions': ['a cat',],}\n```");
//   // v == vexo::Map{{"captions", vexo::List{"a cat"}}}
//   vexo::repair_json_text("{name: 'Ann', age: +42, ok: True")
//   // -> {"name":"Ann","age":42,"ok":true}
//
// Where the value is read from
// - A ``` fence that starts a line (or, inline, comes before the first `{` or
//   `[`) limits the text to its body: the info word after the fence (`json`,
//   `JSON`, ...) is skipped, and the body ends at a line that starts with ```
//   (or, outside strings, at any ```); an unclosed fence runs to the end of
//   the text. A body without `{` or `[` counts only when the rest of the text
//   has none either.
// - Prose before the first `{` or `[` is dropped, and so is everything after
//   the bracket that closes it.
// - Text that is one quoted string (brackets inside it or not), or that has no
//   `{` or `[` at all, is read as one scalar: white space around it is
//   dropped; a quoted string, a number or a literal gives that value, and
//   anything else is the text itself ("Hello" -> "Hello", "" -> "").
//
// What is repaired inside it
// - Trailing and repeated commas (`[1,,2,]` -> [1,2]); a missing comma where
//   the next item plainly starts (`[{"a":1} {"b":2}]`, items on separate
//   lines); a missing colon (`{"a" 1}` -> {"a":1}).
// - Single-quoted strings and keys; unquoted keys (`{first name: 1}`); unquoted
//   values up to the end of their line, a comma or a closer, read as a literal
//   or a number when they are one and as text otherwise.
// - A key ends at its first unescaped quote. In a value, a quote closes the
//   string only when what follows it (after white space) is `,` `:` `]` `}`,
//   a comment, a line break or the end; other quotes are kept as text
//   (`"it's "big" now"`, `'it's'`). Raw line breaks and control characters
//   inside strings are kept. An invalid escape keeps its backslash (`"C:\p"`).
// - Missing closers: strings, arrays and objects still open at the end are
//   closed there; a key without a value gets null (`{"a"` -> {"a":null}).
//   A closer of the wrong kind closes the inner containers up to its match
//   (`{"a":[1}` -> {"a":[1]}); one that matches nothing is dropped.
// - `//` and `/* */` comments between tokens.
// - Literals true/false/null and Python's True/False/None.
// - NaN, Infinity, -Infinity (and +Infinity) are read as floats; the JSON text
//   form writes them as null, since strict JSON has no such numbers.
// - Numbers with a leading `+`, a leading or trailing dot (`.5`, `5.`, both
//   floats) and leading zeros; integers beyond 64 bits become floats.
// - Duplicate keys: the last value wins, at the position of the first key.
//
// Safety: reading is linear in the input and uses no recursion on the input
// (building the `Map`s of `repair_json` adds `Map::set`'s lookup per key).
// Containers nest at most `kJsonRepairMaxDepth` deep; a container that would
// open deeper is kept as its raw source text (a string). Bytes that are not
// valid UTF-8 are replaced by U+FFFD (one per maximal invalid sequence), so
// every string of the result, and the JSON text, is valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/value/value.h"

namespace vexo {

inline constexpr std::size_t kJsonRepairMaxDepth = 512;

// The value that `text` holds, repaired by the rules above. Objects become
// `Map`s in source order, arrays `List`s, integers `int`, other numbers `float`.
Value repair_json(std::string_view text);

// The same value as compact, strict JSON text (`{"a":[1,2.0,"x"]}`); floats are
// written in their shortest round-trip form with a ".0" on whole numbers.
std::string repair_json_text(std::string_view text);

}  // namespace vexo
