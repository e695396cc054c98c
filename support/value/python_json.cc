/*
 * Serializes a Value tree into indented JSON text through one recursive Writer that appends
 * everything to a single string buffer. python_json_dumps creates the Writer, writes the root at
 * depth 0 and then moves the buffer out. Every text and every map key passes through
 * append_string, and every float passes through append_float. Lists and maps put each item on its
 * own line, indented by indent times nesting depth.
 */
#include "support/value/python_json.h"

#include <cmath>

#include "support/errors/errors.h"
#include "support/pytext/pytext.h"

namespace vexo {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char ch : s) {
    // Widened to unsigned so that UTF-8 bytes of 0x80 and above compare as large values and are
    // copied unchanged by the default branch.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX_DIGITS[c >> 4];
          out += HEX_DIGITS[c & 0xF];
        } else {
          // Everything from 0x20 upward is copied as is, including 0x7f and multi-byte UTF-8
          // sequences.
          out += ch;
        }
    }
  }
  out += '"';
}

void append_float(std::string& out, double d) {
  // Non-finite values are not standard JSON, but these are the words Python prints for them.
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    out += pytext::float_repr(d);
  }
}

class Writer {
 public:
  // A negative indent is clamped to 0, so line_break still starts a new line but adds no spaces.
  explicit Writer(int indent) : indent_(indent < 0 ? 0 : indent) {}

  // Recurses through write_list and write_map, passing the depth of the container that holds the
  // value.
  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null: out_ += "null"; return;
      case Value::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return;
      case Value::Kind::Int: out_ += std::to_string(v.as_int()); return;
      case Value::Kind::Float: append_float(out_, v.as_float()); return;
      case Value::Kind::String: append_string(out_, v.as_string()); return;
      case Value::Kind::List: write_list(v.as_list(), depth); return;
      case Value::Kind::Map: write_map(v.as_map(), depth); return;
      case Value::Kind::Bytes:
      case Value::Kind::Object:
        // The message uses Value::type_name, so an object handle reports the display name it was
        // created with.
        throw TypeError("Object of type " + v.type_name() + " is not JSON serializable");
    }
  }

  // Moves the buffer out, so the Writer's text is spent after one call.
  std::string take() { return std::move(out_); }

 private:
  void line_break(int depth) {
    out_ += '\n';
    // The product is computed in size_t; for example indent 2 at depth 3 appends 6 spaces.
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth), ' ');
  }

  void write_list(const List& list, int depth) {
    // An empty list returns early, giving "[]" rather than a bracket pair split across two lines.
    if (list.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Value& item : list) {
      // The comma goes before every item except the first, so the last item has no trailing comma.
      if (!first) out_ += ',';
      first = false;
      line_break(depth + 1);
      write(item, depth + 1);
    }
    // The closing bracket goes on its own line, back at the container's own depth.
    line_break(depth);
    out_ += ']';
  }

  void write_map(const Map& map, int depth) {
    if (map.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : map) {
      if (!first) out_ += ',';
      first = false;
      line_break(depth + 1);
      append_string(out_, key);
      // Python's separator after a key is a colon followed by one space, even at indent 0.
      out_ += ": ";
      write(item, depth + 1);
    }
    line_break(depth);
    out_ += '}';
  }

  int indent_;
  std::string out_;
};

}  // namespace

// Writes the root at depth 0, so top-level scalars have no line break around them.
std::string python_json_dumps(const Value& value, int indent) {
  Writer writer(indent);
  writer.write(value, 0);
  return writer.take();
}

}  // namespace vexo
