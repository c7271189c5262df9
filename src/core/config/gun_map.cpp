#include "core/config/gun_map.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::gun_map {
namespace {

// A designer's file holds a few hundred numbers; these bounds only stop a
// damaged or hostile file from exhausting the stack or the memory.
constexpr int MAX_DEPTH = 64;
constexpr long long MAX_ELEMENTS = 1000000;
constexpr std::uintmax_t MAX_FILE_BYTES = 16u * 1024u * 1024u;

enum class Tok { Name, Int, Float, Text, Op, Newline, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // name, operator character, or decoded text literal
  long long integer = 0;
  double real = 0.0;
  int line = 1;
};

[[noreturn]] void fail(int line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

void append_utf8(std::string& out, unsigned long cp, int line) {
  if (cp > 0x10FFFF) fail(line, "escape out of range");
  pyfmt::append_utf8(out, static_cast<char32_t>(cp));
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits the text into tokens. Newlines inside brackets are not statement ends.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  Token next() {
    for (;;) {
      if (pos_ >= s_.size()) return make(Tok::End);
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\f') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        Token t = make(Tok::Newline);
        ++line_;
        if (depth_ == 0) return t;
      } else {
        break;
      }
    }
    const char c = s_[pos_];
    if (is_name_start(c)) {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && (is_name_start(s_[pos_]) || is_digit(s_[pos_]))) ++pos_;
      Token t = make(Tok::Name);
      t.text = std::string(s_.substr(start, pos_ - start));
      return t;
    }
    if (is_digit(c) || (c == '.' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1])))
      return number();
    if (c == '"' || c == '\'') return text_literal(c);
    if (std::string_view("{}[]()").find(c) != std::string_view::npos) {
      if (c == '{' || c == '[' || c == '(') {
        ++depth_;
      } else if (depth_ > 0) {
        --depth_;
      }
    }
    if (std::string_view("{}[](),:=-").find(c) != std::string_view::npos) {
      ++pos_;
      Token t = make(Tok::Op);
      t.text = std::string(1, c);
      return t;
    }
    fail(line_, std::string("unexpected character '") + c + "'");
  }

 private:
  Token make(Tok kind) const {
    Token t;
    t.kind = kind;
    t.line = line_;
    return t;
  }

  Token number() {
    const std::size_t start = pos_;
    bool is_float = false;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && is_digit(s_[p])) {
        is_float = true;
        pos_ = p;
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      }
    }
    if (pos_ < s_.size() && (is_name_start(s_[pos_]) || s_[pos_] == '.')) {
      fail(line_, "malformed number");
    }
    const std::string digits(s_.substr(start, pos_ - start));
    if (is_float) {
      Token t = make(Tok::Float);
      char* end = nullptr;
      t.real = std::strtod(digits.c_str(), &end);
      return t;
    }
    Token t = make(Tok::Int);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.integer);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
      fail(line_, "integer out of range");
    return t;
  }

  Token text_literal(char quote) {
    Token t = make(Tok::Text);
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r')
        fail(line_, "unterminated text");
      const char c = s_[pos_++];
      if (c == quote) break;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) fail(line_, "unterminated text");
      const char e = s_[pos_++];
      switch (e) {
        case '\\':
          out.push_back('\\');
          break;
        case '\'':
          out.push_back('\'');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case '\n':
          ++line_;
          break;  // escaped line break: continues the text
        case 'x':
        case 'u':
        case 'U': {
          const int n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          if (pos_ + n > s_.size()) fail(line_, "truncated escape");
          unsigned long cp = 0;
          for (int i = 0; i < n; ++i) {
            const char h = s_[pos_ + i];
            if (!is_hex(h)) fail(line_, "malformed escape");
            cp =
                cp * 16 + static_cast<unsigned long>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          pos_ += n;
          append_utf8(out, cp, line_);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned long cp = static_cast<unsigned long>(e - '0');
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i) {
              cp = cp * 8 + static_cast<unsigned long>(s_[pos_++] - '0');
            }
            append_utf8(out, cp, line_);
          } else {
            out.push_back('\\');  // unknown escapes keep their backslash
            out.push_back(e);
          }
      }
    }
    t.text = std::move(out);
    return t;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) { advance(); }

  GunMaps parse_file() {
    GunMaps out;
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Newline) {
        advance();
        continue;
      }
      if (tok_.kind != Tok::Name) fail(tok_.line, "expected a name");
      const std::string name = tok_.text;
      const int line = tok_.line;
      if (name == "import" || name == "from" || name == "True" || name == "False" ||
          name == "None") {
        fail(line, "only literal assignments are allowed");
      }
      advance();
      if (is_op(":")) skip_annotation();
      if (!is_op("=")) fail(line, "expected '=' after " + name);
      advance();
      GunMapValue value = literal(0);
      if (tok_.kind != Tok::Newline && tok_.kind != Tok::End)
        fail(tok_.line, "unexpected text after the value");
      assign(out, name, std::move(value));
    }
    return out;
  }

 private:
  void advance() { tok_ = lex_.next(); }
  bool is_op(const char* op) const { return tok_.kind == Tok::Op && tok_.text == op; }
  void expect(const char* op) {
    if (!is_op(op)) fail(tok_.line, std::string("expected '") + op + "'");
    advance();
  }

  static void assign(GunMaps& out, const std::string& name, GunMapValue value) {
    for (auto& [n, v] : out) {
      if (n == name) {
        v = std::move(value);
        return;
      }
    }
    out.emplace_back(name, std::move(value));
  }

  // The annotation ("Dict[int, List[int]]") is skipped up to the "=".
  void skip_annotation() {
    const int line = tok_.line;
    advance();
    int depth = 0;
    bool any = false;
    while (!(depth == 0 && is_op("="))) {
      if (tok_.kind == Tok::End || (tok_.kind == Tok::Newline && depth == 0))
        fail(line, "annotation without a value");
      if (is_op("[") || is_op("(") || is_op("{")) ++depth;
      if (is_op("]") || is_op(")") || is_op("}")) --depth;
      any = true;
      advance();
    }
    if (!any) fail(line, "empty annotation");
  }

  void count(long long n, int line) {
    elements_ += n;
    if (elements_ > MAX_ELEMENTS) fail(line, "too many values");
  }

  GunMapValue literal(int depth) {
    if (depth > MAX_DEPTH) fail(tok_.line, "nesting too deep");
    count(1, tok_.line);
    GunMapValue v;
    const int line = tok_.line;
    if (is_op("-")) {
      advance();
      if (tok_.kind == Tok::Int) {
        v.kind = GunMapValue::Kind::Int;
        v.integer = -tok_.integer;
      } else if (tok_.kind == Tok::Float) {
        v.kind = GunMapValue::Kind::Float;
        v.real = -tok_.real;
      } else {
        fail(line, "'-' must precede a number");
      }
      advance();
      return v;
    }
    switch (tok_.kind) {
      case Tok::Int:
        v.kind = GunMapValue::Kind::Int;
        v.integer = tok_.integer;
        advance();
        return v;
      case Tok::Float:
        v.kind = GunMapValue::Kind::Float;
        v.real = tok_.real;
        advance();
        return v;
      case Tok::Text:
        v.kind = GunMapValue::Kind::Text;
        v.text = tok_.text;
        advance();
        return v;
      case Tok::Name:
        return named(line);
      case Tok::Op:
        if (is_op("{")) return map(depth);
        if (is_op("[")) return list(depth);
        break;
      default:
        break;
    }
    fail(line, "expected a literal value");
  }

  GunMapValue named(int line) {
    GunMapValue v;
    const std::string word = tok_.text;
    if (word == "True" || word == "False") {
      v.kind = GunMapValue::Kind::Bool;
      v.boolean = word == "True";
    } else if (word == "None") {
      v.kind = GunMapValue::Kind::None;
    } else if (word == "range") {
      advance();
      return range_call(line);
    } else {
      fail(line, "'" + word + "' is not a literal");
    }
    advance();
    return v;
  }

  long long int_argument() {
    bool negative = false;
    if (is_op("-")) {
      negative = true;
      advance();
    }
    if (tok_.kind != Tok::Int) fail(tok_.line, "range() takes integer arguments");
    const long long n = negative ? -tok_.integer : tok_.integer;
    advance();
    return n;
  }

  GunMapValue range_call(int line) {
    expect("(");
    std::vector<long long> args{int_argument()};
    while (is_op(",") && args.size() < 3) {
      advance();
      args.push_back(int_argument());
    }
    expect(")");
    if (args.size() < 2) fail(line, "range() needs a start and a stop");
    const long long start = args[0];
    const long long stop = args[1];
    const long long step = args.size() == 3 ? args[2] : 1;
    if (step == 0) fail(line, "range() step must not be zero");
    // Length computed in long double so that extreme bounds cannot overflow.
    const long double span = static_cast<long double>(stop) - static_cast<long double>(start);
    long double len = span / static_cast<long double>(step);
    long long n = 0;
    if (len > static_cast<long double>(MAX_ELEMENTS)) fail(line, "range() too long");
    if (len > 0) {
      const long double whole = static_cast<long long>(len);
      n = static_cast<long long>(whole) + (len > whole ? 1 : 0);
    }
    count(n, line);
    GunMapValue v;
    v.kind = GunMapValue::Kind::List;
    v.items.reserve(static_cast<std::size_t>(n));
    long long x = start;
    for (long long i = 0; i < n; ++i, x += (i < n ? step : 0)) {
      GunMapValue item;
      item.kind = GunMapValue::Kind::Int;
      item.integer = x;
      v.items.push_back(std::move(item));
    }
    return v;
  }

  GunMapValue list(int depth) {
    GunMapValue v;
    v.kind = GunMapValue::Kind::List;
    advance();  // "["
    while (!is_op("]")) {
      v.items.push_back(literal(depth + 1));
      if (is_op(",")) {
        advance();
      } else if (!is_op("]")) {
        fail(tok_.line, "expected ',' or ']'");
      }
    }
    advance();
    return v;
  }

  GunMapValue map(int depth) {
    GunMapValue v;
    v.kind = GunMapValue::Kind::Map;
    advance();  // "{"
    while (!is_op("}")) {
      const int line = tok_.line;
      GunMapValue key_value = literal(depth + 1);
      GunMapKey key;
      if (key_value.kind == GunMapValue::Kind::Int) {
        key.integer = key_value.integer;
      } else if (key_value.kind == GunMapValue::Kind::Text) {
        key.is_text = true;
        key.text = std::move(key_value.text);
      } else {
        fail(line, "map keys must be integers or texts");
      }
      expect(":");
      GunMapValue value = literal(depth + 1);
      bool replaced = false;
      for (std::size_t i = 0; i < v.keys.size(); ++i) {
        if (v.keys[i] == key) {
          v.values[i] = std::move(value);
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        v.keys.push_back(std::move(key));
        v.values.push_back(std::move(value));
      }
      if (is_op(",")) {
        advance();
      } else if (!is_op("}")) {
        fail(tok_.line, "expected ',' or '}'");
      }
    }
    advance();
    return v;
  }

  Lexer lex_;
  Token tok_;
  long long elements_ = 0;
};

GunMapValue int_list(std::initializer_list<long long> xs) {
  GunMapValue v;
  v.kind = GunMapValue::Kind::List;
  for (long long x : xs) {
    GunMapValue item;
    item.kind = GunMapValue::Kind::Int;
    item.integer = x;
    v.items.push_back(item);
  }
  return v;
}

GunMapValue scalar_int(long long x) {
  GunMapValue v;
  v.kind = GunMapValue::Kind::Int;
  v.integer = x;
  return v;
}

GunMapValue scalar_text(std::string s) {
  GunMapValue v;
  v.kind = GunMapValue::Kind::Text;
  v.text = std::move(s);
  return v;
}

GunMapValue make_map(std::vector<std::pair<GunMapKey, GunMapValue>> entries) {
  GunMapValue v;
  v.kind = GunMapValue::Kind::Map;
  for (auto& [k, val] : entries) {
    v.keys.push_back(std::move(k));
    v.values.push_back(std::move(val));
  }
  return v;
}

GunMapKey ikey(long long n) { return GunMapKey{false, n, {}}; }
GunMapKey tkey(std::string s) { return GunMapKey{true, 0, std::move(s)}; }

GunMaps limit_maps() {
  return {{"DEPTH_LIMITS", make_map({{tkey("SHALLOW_DEPTH"), scalar_int(0)},
                                     {tkey("DEEP_DEPTH"), scalar_int(100)}})},
          {"PRESSURE_LIMITS", make_map({{tkey("LOW_PRESSURE"), scalar_int(0)},
                                        {tkey("HIGH_PRESSURE"), scalar_int(5000)}})}};
}

std::mutex g_script_dir_mutex;
std::filesystem::path g_script_dir;  // guarded by g_script_dir_mutex

void print_line(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

const GunMapValue* GunMapValue::find(long long key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].is_text && keys[i].integer == key) return &values[i];
  }
  return nullptr;
}

const GunMapValue* GunMapValue::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].is_text && keys[i].text == key) return &values[i];
  }
  return nullptr;
}

const GunMapValue* find_map(const GunMaps& maps, std::string_view name) {
  for (const auto& [n, v] : maps) {
    if (n == name) return &v;
  }
  return nullptr;
}

GunMaps parse_gun_map_text(std::string_view text) { return Parser(text).parse_file(); }

GunMaps missing_file_defaults() {
  GunMapValue all_guns;
  all_guns.kind = GunMapValue::Kind::List;
  for (long long g = 1; g <= 99; ++g) all_guns.items.push_back(scalar_int(g));
  GunMaps out{{"GUN_NFH_MAP", make_map({{ikey(1), int_list({0, 0, 0, 0, 0})}})},
              {"GUN_NAV_MASK", make_map({{tkey("0000"), int_list({1, 2, 3, 4})}})},
              {"ACTIVE_SOURCE_MAP", make_map({{ikey(1), scalar_text("0000")}})},
              {"SEQ_DIGIT_NUMBER", make_map({{ikey(1), scalar_int(4)}})},
              {"GUN_NAV_MASK_GUNS", make_map({{tkey("0000"), all_guns}})}};
  for (auto& m : limit_maps()) out.push_back(std::move(m));
  return out;
}

GunMaps failed_load_defaults() {
  GunMaps out{{"GUN_NFH_MAP", make_map({})},
              {"GUN_NAV_MASK", make_map({})},
              {"ACTIVE_SOURCE_MAP", make_map({})},
              {"SEQ_DIGIT_NUMBER", make_map({{ikey(1), scalar_int(0)}})},
              {"GUN_NAV_MASK_GUNS", make_map({})}};
  for (auto& m : limit_maps()) out.push_back(std::move(m));
  return out;
}

void set_script_dir(std::filesystem::path dir) {
  std::lock_guard lock(g_script_dir_mutex);
  g_script_dir = std::move(dir);
}

std::filesystem::path script_dir() {
  std::lock_guard lock(g_script_dir_mutex);
  return g_script_dir;
}

GunMaps load_gun_maps(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path file =
      path ? *path : std::filesystem::path(script_dir().string() + "/gun_map.txt");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    print_line("Warning: gun_map.txt not found at " + file.string() + ", using defaults");
    return missing_file_defaults();
  }
  try {
    if (std::filesystem::is_directory(file))
      throw std::runtime_error("is a directory: " + file.string());
    if (std::filesystem::file_size(file) > MAX_FILE_BYTES)
      throw std::runtime_error("file too large");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    GunMaps parsed = parse_gun_map_text(buffer.str());
    GunMaps kept;
    for (auto& [name, value] : parsed) {
      if (value.kind == GunMapValue::Kind::Map && name.rfind("__", 0) != 0)
        kept.emplace_back(name, std::move(value));
    }
    return kept;
  } catch (const std::exception& e) {
    print_line(std::string("Error loading gun maps: ") + e.what());
    return failed_load_defaults();
  }
}

}  // namespace qv::gun_map
