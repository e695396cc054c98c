// Expected texts are what Python 3 gives for the same operation.
#include "support/pytext/pytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexo::pytext {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

struct TextCase {
  std::string in;
  const char* out;
};

TEST(PytextCodePoints, LengthCutAndDecoding) {
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("héllo"), 5u);
  EXPECT_EQ(length("日本\U0001F600"), 3u);
  EXPECT_EQ(length("a\xff\xc3"), 3u);  // each invalid byte is one code point
  EXPECT_EQ(length("\xe2\x82"), 2u);   // a truncated sequence too
  EXPECT_EQ(cut("héllo", 2), "hé");
  EXPECT_EQ(cut("héllo", 0), "");
  EXPECT_EQ(cut("hé", 10), "hé");
  EXPECT_EQ(cut("\U0001F600x", 1), "\U0001F600");

  std::size_t pos = 0;
  EXPECT_EQ(next_code_point("\xed\xa0\x80", pos), U'\uFFFD');  // a surrogate is invalid
  EXPECT_EQ(pos, 1u);
  pos = 0;
  EXPECT_EQ(next_code_point("\xc0\xaf", pos), U'\uFFFD');  // so is an overlong form
  EXPECT_EQ(pos, 1u);

  std::string out;
  for (char32_t cp : {U'a', U'é', U'€', U'\U0001F600', char32_t(0xD800)}) append_utf8(out, cp);
  EXPECT_EQ(out, "aé€\U0001F600\uFFFD");
}

TEST(PytextSpace, PythonWhiteSpaceSet) {
  for (char32_t cp : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                      0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp : {0x08, 0x0E, 0x21, 0x180E, 0x200B, 0xFEFF, 0x2060})
    EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);

  EXPECT_EQ(strip("\u3000 a b \u2029\n"), "a b");
  EXPECT_EQ(lstrip("\u00a0 a "), "a ");
  EXPECT_EQ(rstrip(" a \u0085"), " a");
  EXPECT_EQ(strip("\u200b a"), "\u200b a");
  EXPECT_EQ(strip(" \t "), "");
  EXPECT_EQ(strip_chars("xyaxbyx", "xy"), "axb");
  EXPECT_EQ(strip_chars("ééaé", "é"), "a");
  EXPECT_EQ(rstrip_chars("a.,.", ".,"), "a");
  EXPECT_TRUE(is_blank(" \u3000\n"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(PytextCase, LowerMatchesPython) {
  const TextCase cases[] = {
      {"MODEL_ID", "model_id"},
      {"ÀÉÎÕÜ Straße", "àéîõü straße"},
      {"ΑΣ ΣΑ Σ", "ας σα σ"},       // final sigma only after a cased letter
      {"İ", "i\u0307"},             // the one two-code-point lower case
      {"TAS\u212A", "task"},        // KELVIN SIGN
      {"ДЖ \u0130x", "дж i\u0307x"},
      {"A\xffZ", "a\xffz"},         // invalid bytes pass unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.in), c.out) << c.in;
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
  EXPECT_EQ(ascii_upper("àbc"), "àBC");
}

TEST(PytextRepr, StrAndBytes) {
  const TextCase strs[] = {
      {"a", "'a'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {std::string("\t\n\r\x01\x7f\\", 6), "'\\t\\n\\r\\x01\\x7f\\\\'"},
      {std::string("\0", 1), "'\\x00'"},
      {"é日\U0001F600", "'é日\U0001F600'"},
      {"\u00a0\u00ad\u200b\u2028\u3000", "'\\xa0\\xad\\u200b\\u2028\\u3000'"},
      {"\U000E0001", "'\\U000e0001'"},
      {"a\xff", "'a\\udcff'"},
  };
  for (const auto& c : strs) EXPECT_EQ(repr_str(c.in), c.out) << c.in;

  EXPECT_EQ(repr_bytes(std::string("a\0'\x80\\", 5)), "b\"a\\x00'\\x80\\\\\"");
  EXPECT_EQ(repr_bytes("it's \"x\""), "b'it\\'s \"x\"'");
  EXPECT_EQ(repr_bytes(""), "b''");
}

TEST(PytextFloat, ReprIsShortestRoundTrip) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {-2.5e-300, "-2.5e-300"},
      {100.0, "100.0"},
      {1e22, "1e+22"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
      {-kNan, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.d), c.text) << c.text;

  EXPECT_EQ(format_g(0.0001234), "0.0001234");
  EXPECT_EQ(format_g(123456789.0), "1.23457e+08");
  EXPECT_EQ(format_g(2.5, 0), "2");
  EXPECT_EQ(format_g(1e-5, 3), "1e-05");
  EXPECT_EQ(format_g(-kNan), "nan");
}

TEST(PytextFloat, ToFloatReadsWhatFloatReads) {
  const std::pair<Value, double> read[] = {
      {Value(2), 2.0},         {Value(1.5), 1.5},        {Value(true), 1.0},
      {Value(" 12.5\n"), 12.5}, {Value("-1e3"), -1000.0}, {Value("+.5"), 0.5}};
  for (const auto& [value, want] : read) EXPECT_EQ(to_float(value), want) << repr(value);
  EXPECT_TRUE(std::isinf(to_float(Value("-inf"))));
  EXPECT_TRUE(std::isnan(to_float(Value("nan"))));
  // As Python words it; hexadecimal floats are strtod's, not float()'s.
  for (const char* text : {"", "  ", "0x10", "1.5s", "1e"}) {
    try {
      to_float(Value(text));
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "could not convert string to float: " + repr_str(text));
    }
  }
  try {
    to_float(Value(List{}));
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "float() argument must be a string or a real number, not 'list'");
  }
}

struct FormatCase {
  const char* fmt;
  List args;
  const char* out;
};

TEST(PytextPercent, Conversions) {
  const FormatCase cases[] = {
      {"%s=%r", {"a", "b"}, "a='b'"},
      {"%5s|%-5s|", {"ab", "ab"}, "   ab|ab   |"},
      {"%.1s %5s|", {"héllo", "é"}, "h     é|"},
      {"%05s", {"ab"}, "   ab"},
      {"%c%c", {233, "é"}, "éé"},
      {"%d %i %u", {3.7, -3.7, true}, "3 -3 1"},
      {"%d", {1e20}, "100000000000000000000"},
      {"%+d % d %05d %-05d|", {5, 5, -5, -5}, "+5  5 -0005 -5   |"},
      {"%.3d %5.3d", {5, -5}, "005  -005"},
      {"%x %X %o", {255, 255, 8}, "ff FF 10"},
      {"%#x %#X %#o %#.3x %#05x %-#5x|", {-255, 255, 8, 5, 5, 5},
       "-0xff 0XFF 0o10 0x005 0x005 0x5  |"},
      {"%e %E", {0.0, 1e10}, "0.000000e+00 1.000000E+10"},
      {"%f %.2f %.0f %.0f", {1.5, -3.14159, 0.5, 1.5}, "1.500000 -3.14 0 2"},
      {"%0+8.2f", {-3.14159}, "-0003.14"},
      {"%g %g %g %G", {1e-5, 100000.0, 1e6, 1e-10}, "1e-05 100000 1e+06 1E-10"},
      {"%#g %#.0f %.0e %#.0e", {1.0, 1.0, 12345.0, 12345.0}, "1.00000 1. 1e+04 1.e+04"},
      {"%f %F %010f %+010.2f", {kNan, kInf, kInf, kNan}, "nan INF 0000000inf +000000nan"},
      {"%r %a", {"é\n", "é"}, "'é\\n' '\\xe9'"},
      {"%s %s %s", {nullptr, true, List{1, 2.0}}, "None True [1, 2.0]"},
      {"%s", {Map{{"a", 1}}}, "{'a': 1}"},
      {"%%%s%%", {1}, "%1%"},
      {"%ld %e", {5, 5}, "5 5.000000e+00"},
      {"%r %.2r", {Bytes("it's"), "abc"}, "b\"it's\" 'a"},
      {"no conversions", {}, "no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_format(c.fmt, c.args), c.out) << c.fmt;
}

struct ErrorCase {
  const char* fmt;
  List args;
  const char* message;
};

// Each template fails with an Error whose text is the case's message.
template <class Error, std::size_t N>
void expect_percent_errors(const ErrorCase (&cases)[N]) {
  for (const auto& c : cases) {
    try {
      percent_format(c.fmt, c.args);
      ADD_FAILURE() << c.fmt << " did not fail";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.fmt;
    }
  }
}

TEST(PytextPercent, ErrorsAsPython) {
  const ErrorCase cases[] = {
      {"%s %s", {1}, "not enough arguments for format string"},
      {"%s", {}, "not enough arguments for format string"},
      {"%s", {1, 2}, "not all arguments converted during string formatting"},
      {"%%", {1}, "not all arguments converted during string formatting"},
      {"%d", {"x"}, "%d format: a real number is required, not str"},
      {"%d", {nullptr}, "%d format: a real number is required, not NoneType"},
      {"%x", {1.5}, "%x format: an integer is required, not float"},
      {"%f", {"x"}, "must be real number, not str"},
      {"%c", {0x110000}, "%c arg not in range(0x110000)"},
      {"%c", {"ab"}, "%c requires int or char"},
      {"%d", {kNan}, "cannot convert float NaN to integer"},
      {"%d", {kInf}, "cannot convert float infinity to integer"},
      {"é%q", {1}, "unsupported format character 'q' (0x71) at index 2"},
      {"%5%", {1}, "unsupported format character '%' (0x25) at index 2"},
      {"abc %", {}, "incomplete format"},
      {"%(a)s", {1}, "format requires a mapping"},
  };
  expect_percent_errors<FormatError>(cases);
  EXPECT_THROW(percent_format("%*d", List{1, 2}), FormatError);  // '*' is not supported
}

// A template from outside cannot ask for a field of gigabytes: past 2**20 a
// width or precision is refused before anything is built.
TEST(PytextPercent, FieldSizesAreBounded) {
  const ErrorCase cases[] = {
      {"%0-2147483647s", {"x"}, "width too big"},
      {"%1048577d", {1}, "width too big"},
      {"%.333333312f", {1.0}, "precision too big"},
      {"%.99999999999999999999d", {1}, "precision too big"},
  };
  expect_percent_errors<ValueError>(cases);
  expect_percent_errors<FormatError>(cases);
  EXPECT_EQ(percent_format("%-1048576s|", List{"x"}).size(), 1048577u);
}

// Digits past a double's exact expansion are zeros, as Python prints them.
TEST(PytextPercent, LongPrecisionsPadTheExactDigits) {
  const std::string tenth = "0.1000000000000000055511151231257827021181583404541015625";
  const std::string f = percent_format("%.1200f", List{0.1});
  EXPECT_EQ(f.size(), 1202u);
  EXPECT_EQ(f, tenth + std::string(1202 - tenth.size(), '0'));
  const std::string e = percent_format("%.1300e", List{1e300});
  EXPECT_EQ(e.size(), 1307u);
  EXPECT_EQ(e.substr(e.size() - 10), "00000e+300");
  EXPECT_EQ(percent_format("%.1200g", List{0.1}), tenth);
  EXPECT_EQ(percent_format("%#.1500g", List{0.1}).size(), 1502u);
  EXPECT_EQ(str_format("{:.1500}", Map{{"x", 0.1}}, List{0.1}), tenth);
  EXPECT_EQ(str_format("{:#.1200}", Map{}, List{2.5}).size(), 1201u);
}

TEST(PytextPercent, NamedConversions) {
  const Map named{{"a", "x"}, {"n", 3}};
  EXPECT_EQ(percent_format("%(a)s %(a)r %(n)03d|%(a)-3s|", named), "x 'x' 003|x  |");
  // Without named conversions the mapping is the one argument; extra keys are fine.
  EXPECT_EQ(percent_format("%s", named), "{'a': 'x', 'n': 3}");
  EXPECT_EQ(percent_format("plain", named), "plain");
  EXPECT_EQ(percent_format("%s %(n)s", named), "{'a': 'x', 'n': 3} 3");
  EXPECT_THROW(percent_format("%(n)s %s", named), FormatError);
  try {
    percent_format("%(missing)s", named);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "'missing'");
  }
  EXPECT_THROW(percent_format("%(a", named), FormatError);
}

TEST(PytextStrFormat, FormatSpecs) {
  const FormatCase cases[] = {
      {"{:*^9}|{:^4}|{:05}", {"ab", "abc", "ab"}, "***ab****|abc |ab000"},
      {"{:.3}|{:5.3s}|", {"héllo", "abcdef"}, "hél|abc  |"},
      {"{:.2} {:.3} {:.3} {:.0}", {1234.5, 12.0, 123.0, 1.5}, "1.2e+03 12.0 1.23e+02 2e+00"},
      {"{} {} {:10}", {1e16, 1.0, 1.0}, "1e+16 1.0        1.0"},
      {"{:g} {:%} {:.1%}", {1e-5, 0.25, 0.25}, "1e-05 25.000000% 25.0%"},
      {"{:e} {:f} {:c}", {5, 5, 65}, "5.000000e+00 5.000000 A"},
      {"{:#x} {:#b} {:#o} {:x} {:#X}", {255, 5, 8, -255, 255}, "0xff 0b101 0o10 -ff 0XFF"},
      {"{:,d} {:_x} {:_} {:,.2f}", {1234567, 0xabcdef12LL, 1234567.125, 1234567.125},
       "1,234,567 abcd_ef12 1_234_567.125 1,234,567.12"},
      {"{:08.2f} {:+08,d} {:010,} {:08,}", {-3.14159, 1234, 1234, 1234},
       "-0003.14 +001,234 00,001,234 0,001,234"},
      {"{:010_x} {:#010_x}", {0xabcde, 0xabcde}, "0_000a_bcde 0x00a_bcde"},
      {"{:=+8}|{:0=8}|{:<08}|{:=5}|{:^6}", {-5, -5, -5, -1.5, -1.5},
       "-      5|-0000005|-5000000|- 1.5| -1.5 "},
      {"{:08} {:.2f} {:+} {:G}", {kInf, kNan, kNan, kInf}, "00000inf nan +nan INF"},
      {"{:>5}|{}|{:d}|{}", {true, true, true, nullptr}, "    1|True|1|None"},
      {"{:.16} {:#.3} {:#} {:#g}", {0.1, 1.0, 1.0, 1.0}, "0.1 1.00 1.0 1.00000"},
      {"{:.0f} {:n} {: d} {:+x} {:0^7}", {2.5, 1.5, 5, 5, 5}, "2 1.5  5 +5 0005000"},
      {"{:05.1f} {:.3} {:.3}", {-0.0, 1e-5, 0.0001}, "-00.0 1e-05 0.0001"},
      {"{0}{1}{0}", {"a", "b"}, "aba"},
      {"{!r:>5}|{!s}|{!a}", {"a", List{1, "x"}, "é"}, "  'a'|[1, 'x']|'\\xe9'"},
      {"{:{}}|", {"a", 5}, "a    |"},
      {"x{{y}}z", {}, "x{y}z"},
  };
  for (const auto& c : cases) EXPECT_EQ(str_format(c.fmt, {}, c.args), c.out) << c.fmt;
}

TEST(PytextStrFormat, NamedFieldsAndElements) {
  const Map named{{"name", "vexo"},
                  {"cfg", Map{{"k", List{10, 20}}, {"0", "text key"}}},
                  {"items", List{"a", Map{{"x", 1.5}}}},
                  {"w", 6},
                  {" a", 3}};
  EXPECT_EQ(str_format("{name}:{cfg[k][1]}:{items[1][x]}:{ a}", named), "vexo:20:1.5:3");
  EXPECT_EQ(str_format("{name:>{w}}|{0}", named, {"p"}), "  vexo|p");
  EXPECT_EQ(str_format("{cfg!r}", named), "{'k': [10, 20], '0': 'text key'}");

  const struct {
    const char* fmt;
    List positional;
    const char* message;
  } errors[] = {
      {"{missing}", {}, "'missing'"},
      {"{cfg[nope]}", {}, "'nope'"},
      {"{cfg[007]}", {}, "7"},  // digits index as an integer, which no text key matches
      {"{items[x]}", {}, "list indices must be integers or slices, not str"},
      {"{items[5]}", {}, "list index out of range"},
      {"{}", {}, "Replacement index 0 out of range for positional args tuple"},
      {"{0}{}", {1, 2}, "cannot switch from manual field specification to automatic field numbering"},
      {"{}{0}", {1, 2}, "cannot switch from automatic field numbering to manual field specification"},
      {"{:{:{}}}", {1, 2, 3}, "Max string recursion exceeded"},
      {"{name.upper}", {}, "attribute access is not supported in format fields"},
      {"{", {}, "Single '{' encountered in format string"},
      {"}", {}, "Single '}' encountered in format string"},
      {"{name", {}, "expected '}' before end of string"},
      {"{name!x}", {}, "Unknown conversion specifier x"},
      {"{name:d}", {}, "Unknown format code 'd' for object of type 'str'"},
      {"{name:+}", {}, "Sign not allowed in string format specifier"},
      {"{name:,}", {}, "Cannot specify ',' with 's'."},
      {"{w:.2d}", {}, "Precision not allowed in integer format specifier"},
      {"{w:,x}", {}, "Cannot specify ',' with 'x'."},
      {"{w:abc}", {}, "Invalid format specifier 'abc' for object of type 'int'"},
      {"{cfg:5}", {}, "unsupported format string passed to dict.__format__"},
      {"{items[0]x}", {}, "Only '.' or '[' may follow ']' in format field specifier"},
  };
  for (const auto& e : errors) {
    try {
      str_format(e.fmt, named, e.positional);
      ADD_FAILURE() << e.fmt << " did not fail";
    } catch (const FormatError& err) {
      EXPECT_STREQ(err.what(), e.message) << e.fmt;
    }
  }
}

TEST(PytextUrl, SplitLikeUrllib) {
  const struct {
    const char* url;
    SplitUrl parts;
    const char* hostname;
    std::optional<int> port;
  } cases[] = {
      {"HTTPS://User:P%40ss@Example.COM:8443/a/b;p?q=1&r=2#frag",
       {"https", "User:P%40ss@Example.COM:8443", "/a/b;p", "q=1&r=2", "frag"}, "example.com", 8443},
      {"http://[::1]:8080/x?token=abc", {"http", "[::1]:8080", "/x", "token=abc", ""}, "::1", 8080},
      {"http://[FE80::1%25Eth0]/", {"http", "[FE80::1%25Eth0]", "/", "", ""}, "fe80::1%25Eth0",
       std::nullopt},
      {"//host/path", {"", "host", "/path", "", ""}, "host", std::nullopt},
      {"mailto:a@b.c", {"mailto", "", "a@b.c", "", ""}, "", std::nullopt},
      {"path/only?x#y", {"", "", "path/only", "x", "y"}, "", std::nullopt},
      {"  http://h/a\tb\nc", {"http", "h", "/abc", "", ""}, "h", std::nullopt},
      {"http://h:abc/", {"http", "h:abc", "/", "", ""}, "h", std::nullopt},
      {"http://h:99999/", {"http", "h:99999", "/", "", ""}, "h", std::nullopt},
      {"http://u@h:0080", {"http", "u@h:0080", "", "", ""}, "h", 80},
      {"1http://x", {"", "", "1http://x", "", ""}, "", std::nullopt},
      {"file:///etc/passwd", {"file", "", "/etc/passwd", "", ""}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const SplitUrl u = urlsplit(c.url);
    EXPECT_EQ(u.scheme, c.parts.scheme) << c.url;
    EXPECT_EQ(u.netloc, c.parts.netloc) << c.url;
    EXPECT_EQ(u.path, c.parts.path) << c.url;
    EXPECT_EQ(u.query, c.parts.query) << c.url;
    EXPECT_EQ(u.fragment, c.parts.fragment) << c.url;
    EXPECT_EQ(u.hostname(), c.hostname) << c.url;
    EXPECT_EQ(u.port(), c.port) << c.url;
  }
  for (const char* bad : {"http://[::1/", "http://::1]/", "http://[abc]/", "http://[1.2.3.4]/",
                          "http://[vz]/"})
    EXPECT_THROW(urlsplit(bad), ValueError) << bad;
  EXPECT_NO_THROW(urlsplit("http://[v1.x]/"));
}

// Authorities holding characters that NFKC turns into "/", "?", "#", "@" or
// ":" fail as in Python; other non-ASCII characters are kept.
TEST(PytextUrl, NfkcDelimitersInTheAuthorityMatchCPython) {
  const struct {
    const char* url;
    const char* netloc;
    bool fails;
  } cases[] = {
#include "support/pytext/pytext_urlsplit_cases.inc"
  };
  for (const auto& c : cases) {
    if (c.fails) {
      EXPECT_THROW(urlsplit(c.url), ValueError) << c.url;
    } else {
      EXPECT_EQ(urlsplit(c.url).netloc, c.netloc) << c.url;
    }
  }
  try {
    urlsplit("http://user:pw@exa\uff0fmple.com/");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {  // the standard root catches it too
    EXPECT_STREQ(e.what(),
                 "netloc '[REDACTED]@exa\uff0fmple.com' contains invalid characters under NFKC "
                 "normalization");
  }
}

TEST(PytextUrl, QuoteAndUnquote) {
  const TextCase unquoted[] = {
      {"a%20b", "a b"},       {"%E2%82%AC", "€"},     {"%e2%82", "\uFFFD"},
      {"%ff%41", "\uFFFDA"},  {"%zz%4", "%zz%4"},     {"é%41", "éA"},
      {"a+b", "a+b"},         {"%C3x%A9", "\uFFFDx\uFFFD"}, {"%%41", "%A"},
  };
  for (const auto& c : unquoted) EXPECT_EQ(unquote(c.in), c.out) << c.in;
  EXPECT_EQ(quote("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(quote("a b/c", "/"), "a%20b/c");
  EXPECT_EQ(quote("é~_.-"), "%C3%A9~_.-");
  EXPECT_EQ(quote("a&b=c?", "/&"), "a&b%3Dc%3F");
}


TEST(PytextShellPattern, MatchesLikeFnmatchcase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // Expected results are those of Python's fnmatch.fnmatchcase.
  const Case cases[] = {
      {"video/mp4", "video/*", true},
      {"video/mp4; codecs=avc1", "video/*", true},  // * spans "/" and ";"
      {"Video/MP4", "video/*", false},              // case-sensitive
      {" video/mp4", "video/*", false},             // whole text
      {" video/mp4", "*/*", true},
      {"video/mp4", "video/mp?", true},
      {"video/mp4", "video/mp", false},
      {"", "*", true},
      {"", "?", false},
      {"é", "?", true},  // one code point, not one byte
      {"aXbXc", "a*b*c", true},
      {"aXbX", "a*b*c", false},
      {"abcabd", "*abd", true},  // the star gives back what it took
      {"abc", "[a-c]bc", true},
      {"dbc", "[a-c]bc", false},
      {"dbc", "[!a-c]bc", true},
      {"abc", "[!a-c]bc", false},
      {"-", "[a-]", true},  // a trailing hyphen is literal
      {"a", "[b-a]", false},  // a reversed range matches nothing
      {"x", "[!b-a]", true},
      {"c", "[b-a-c]", true},  // the reversed range goes with both of its ends
      {"a", "[b-a-c]", false},
      {"-", "[b-a-c]", true},
      {"a", "[!b-ad-f]", true},
      {"d", "[!b-ad-f]", false},
      {"-", "[!-a]", false},
      {"b", "[!-a]", true},
      {"]", "[]]", true},  // "]" first in a set is a member
      {"a", "[!]a]", false},
      {"[", "[", true},  // an unclosed "[" is literal
      {"[x", "[x", true},
      {"\\", "[\\]", true},  // no escaping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnmatchcase(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

TEST(PytextPath, NameStemAndSuffixLikePurePosixPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    const char* suffix;
  };
  const Case cases[] = {
      {"talk.final.mp4", "talk.final.mp4", "talk.final", ".mp4"},
      {"recordings/day1.mkv", "day1.mkv", "day1", ".mkv"},
      {"clip", "clip", "clip", ""},
      {".hidden", ".hidden", ".hidden", ""},
      {"a.", "a.", "a.", ""},
      {"x.tar.gz/", "x.tar.gz", "x.tar", ".gz"},
      {"a/b.c/.", "b.c", "b", ".c"},
      {"..", "..", "..", ""},
      {"/", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(path_suffix(c.path), c.suffix) << c.path;
  }
}

}  // namespace
}  // namespace vexo::pytext

namespace vexo::pytext {
namespace {

TEST(PytextFormatterParser, MatchesCPythonOnNamedAndRandomTemplates) {
  struct Case {
    const char* fmt;
    std::vector<FormatterPiece> pieces;
    const char* error;  // empty: parses
  };
  const Case cases[] = {
#include "support/pytext/pytext_formatter_cases.inc"
  };
  for (const Case& c : cases) {
    if (*c.error) {
      try {
        formatter_parser(c.fmt);
        ADD_FAILURE() << "no error for " << c.fmt;
      } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.fmt;
      }
    } else {
      EXPECT_EQ(formatter_parser(c.fmt), c.pieces) << c.fmt;
    }
  }
}

TEST(PytextIdentifier, XidRules) {
  const std::pair<const char*, bool> cases[] = {
      {"topic", true}, {"_x1", true}, {"Language", true}, {"\xc3\xa9t\xc3\xa9", true},
      {"a\xcc\x81", true},  // combining mark continues
      {"", false}, {"1a", false}, {" topic", false}, {"a-b", false}, {"a.b", false},
      {"\xcc\x81" "a", false}, {"\xe2\x84\x98", true},  // U+2118 is an Other_ID_Start
      {"\xff", false}};
  for (const auto& [s, expected] : cases) EXPECT_EQ(isidentifier(s), expected) << s;
}

}  // namespace
}  // namespace vexo::pytext
