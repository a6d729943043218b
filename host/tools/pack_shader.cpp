// pack_shader: packs readable GLSL into the one line of text that the demo
// carries, as a C++ source that defines it.
//
//   pack_shader --name NAME -o OUT.cpp [--glsl OUT.glsl] [--keep-names]
//               [--readable] [--validator PATH | --unchecked] SOURCE.glsl...
//
// The sources are joined in order and checked by the validator (errors point
// at the source's file and line). Then what `main` does not reach goes
// (functions and globals; `uniform int mm;` stays, the host looks it up),
// the shader's own names become short ones, the most used the shortest,
// float literals are written in their shortest form and only the spaces
// that keep two tokens apart stay. --keep-names keeps the names; --readable
// keeps names, literals and everything unreached (for tests and reading).
// Without --validator it warns that the text goes unchecked; --unchecked
// packs unchecked quietly (for a build that has said so once already).
// The text must be printable ASCII without preprocessor lines, quotes or
// backslashes: it becomes a C++ string literal without escaping.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
  std::string path;
  std::string text;
};

enum class Kind { kWord, kNumber, kPunct };

struct Token {
  Kind kind;
  std::string text;
  size_t source;
  int line;
  int column;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "pack_shader: %s\n", message.c_str());
  std::exit(1);
}

[[noreturn]] void failAt(const Source& source, int line, int column, const std::string& message) {
  std::fprintf(stderr, "%s:%d:%d: error: %s\n", source.path.c_str(), line, column, message.c_str());
  std::exit(1);
}

bool isWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isWordChar(char c) {
  return isWordStart(c) || isDigit(c);
}

// Operators of more than one character, longest first so that the first
// match is the longest.
const char* const kOperators[] = {
    "<<=", ">>=", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&",
    "||",  "^^",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// The length of the token that starts at text[at], as the GL's reader sees
// it; 0 for a character that starts none.
size_t tokenLength(const std::string& text, size_t at, Kind* kind) {
  const size_t n = text.size();
  const char c = text[at];
  if (isWordStart(c)) {
    size_t end = at;
    while (end < n && isWordChar(text[end])) ++end;
    *kind = Kind::kWord;
    return end - at;
  }
  if (isDigit(c) || (c == '.' && at + 1 < n && isDigit(text[at + 1]))) {
    size_t end = at;
    *kind = Kind::kNumber;
    if (c == '0' && end + 1 < n && (text[end + 1] == 'x' || text[end + 1] == 'X')) {
      end += 2;
      while (end < n && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
      return end - at;
    }
    while (end < n && isDigit(text[end])) ++end;
    if (end < n && text[end] == '.') {
      ++end;
      while (end < n && isDigit(text[end])) ++end;
    }
    if (end < n && (text[end] == 'e' || text[end] == 'E')) {
      size_t e = end + 1;
      if (e < n && (text[e] == '+' || text[e] == '-')) ++e;
      if (e < n && isDigit(text[e])) {
        while (e < n && isDigit(text[e])) ++e;
        end = e;
      }
    }
    return end - at;
  }
  *kind = Kind::kPunct;
  for (const char* op : kOperators) {
    const std::string o = op;
    if (text.compare(at, o.size(), o) == 0) return o.size();
  }
  return 1;
}

// The tokens of one source, comments and white space dropped; what the one
// line cannot hold is refused at its place.
void tokenize(const std::vector<Source>& sources, size_t index, std::vector<Token>* tokens) {
  const Source& source = sources[index];
  const std::string& text = source.text;
  int line = 1;
  size_t lineStart = 0;
  size_t at = 0;
  auto column = [&](size_t position) { return int(position - lineStart) + 1; };
  auto advanceTo = [&](size_t end) {
    for (; at < end; ++at) {
      if (text[at] == '\n') {
        ++line;
        lineStart = at + 1;
      }
    }
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      advanceTo(at + 1);
      continue;
    }
    if (text.compare(at, 2, "//") == 0) {
      size_t end = text.find('\n', at);
      advanceTo(end == std::string::npos ? text.size() : end);
      continue;
    }
    if (text.compare(at, 2, "/*") == 0) {
      const size_t end = text.find("*/", at + 2);
      if (end == std::string::npos) {
        failAt(source, line, column(at), "a block comment is not closed");
      }
      advanceTo(end + 2);
      continue;
    }
    if (c == '#' || c == '"' || c == '\'' || c == '\\') {
      failAt(source, line, column(at),
             std::string("the shader text may not contain ") + c +
                 " (preprocessor lines, quotes, backslashes)");
    }
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      failAt(source, line, column(at), "only printable ASCII may go into the shader text");
    }
    Kind kind;
    const size_t length = tokenLength(text, at, &kind);
    tokens->push_back({kind, text.substr(at, length), index, line, column(at)});
    advanceTo(at + length);
  }
}

// ---------------------------------------------------------------------------
// Names the packer leaves alone: the language's words and types, its
// built-in functions (of every version, so that none is ever taken for the
// shader's own), and the two names the host and the GL look up.

const std::set<std::string>& reservedNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    const char* const words[] = {
        // words and types
        "attribute", "const", "uniform", "varying", "layout", "centroid", "flat", "smooth",
        "noperspective", "patch", "sample", "break", "continue", "do", "for", "while", "switch",
        "case", "default", "if", "else", "subroutine", "in", "out", "inout", "float", "double",
        "int", "void", "bool", "true", "false", "invariant", "precise", "discard", "return", "mat2",
        "mat3", "mat4", "dmat2", "dmat3", "dmat4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3",
        "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4",
        "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4", "uint", "uvec2", "uvec3", "uvec4",
        "lowp", "mediump", "highp", "precision", "sampler1D", "sampler2D", "sampler3D",
        "samplerCube", "sampler1DShadow", "sampler2DShadow", "struct", "asm", "class", "union",
        "enum", "typedef", "template", "this", "packed", "goto", "inline", "noinline", "volatile",
        "public", "static", "extern", "external", "interface", "long", "short", "half", "fixed",
        "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "fvec2", "fvec3",
        "fvec4", "sampler2DRect", "sampler3DRect", "sampler2DRectShadow", "sizeof", "cast",
        "namespace", "using", "filter", "image1D", "image2D", "image3D", "buffer", "shared",
        "coherent", "restrict", "readonly", "writeonly", "resource", "common", "partition",
        "active",
        // built-in functions
        "radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
        "asinh", "acosh", "atanh", "pow", "exp", "log", "exp2", "log2", "sqrt", "inversesqrt",
        "abs", "sign", "floor", "trunc", "round", "roundEven", "ceil", "fract", "mod", "modf",
        "min", "max", "clamp", "mix", "step", "smoothstep", "isnan", "isinf", "fma", "length",
        "distance", "dot", "cross", "normalize", "ftransform", "faceforward", "reflect", "refract",
        "matrixCompMult", "outerProduct", "transpose", "determinant", "inverse", "lessThan",
        "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual", "any", "all",
        "not", "texture", "texture1D", "texture1DProj", "texture1DLod", "texture1DProjLod",
        "texture2D", "texture2DProj", "texture2DLod", "texture2DProjLod", "texture3D",
        "texture3DProj", "texture3DLod", "texture3DProjLod", "textureCube", "textureCubeLod",
        "shadow1D", "shadow2D", "shadow1DProj", "shadow2DProj", "shadow1DLod", "shadow2DLod",
        "shadow1DProjLod", "shadow2DProjLod", "texelFetch", "textureSize", "textureLod",
        "textureGrad", "textureProj", "dFdx", "dFdy", "fwidth", "noise1", "noise2", "noise3",
        "noise4", "floatBitsToInt", "intBitsToFloat", "packHalf2x16", "unpackHalf2x16",
        // what the host and the GL look up by name
        "main", "mm"};
    for (const char* w : words) s.insert(w);
    return s;
  }();
  return names;
}

bool isShaderOwnName(const std::vector<Token>& tokens, size_t i,
                     const std::set<std::string>& kept) {
  const Token& t = tokens[i];
  if (t.kind != Kind::kWord) return false;
  if (i > 0 && tokens[i - 1].text == ".") return false;  // a swizzle or member
  if (t.text.rfind("gl_", 0) == 0) return false;
  return !reservedNames().count(t.text) && !kept.count(t.text);
}

// Member names of structs keep their names: after a dot nothing is renamed.
std::set<std::string> structMembers(const std::vector<Token>& tokens) {
  std::set<std::string> members;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text != "struct") continue;
    size_t j = i;
    while (j < tokens.size() && tokens[j].text != "{") ++j;
    int depth = 0;
    for (; j < tokens.size(); ++j) {
      if (tokens[j].text == "{") ++depth;
      if (tokens[j].text == "}" && --depth == 0) break;
      const bool declares =
          j + 1 < tokens.size() &&
          (tokens[j + 1].text == ";" || tokens[j + 1].text == "," || tokens[j + 1].text == "[");
      if (tokens[j].kind == Kind::kWord && declares) members.insert(tokens[j].text);
    }
  }
  return members;
}

// ---------------------------------------------------------------------------
// The text's top level as items: function definitions and prototypes,
// declarations. Each item defines names and refers to names.

struct Item {
  size_t begin, end;  // tokens [begin, end)
  std::set<std::string> defines;
  bool always = false;    // kept whatever main reaches
  bool function = false;  // a definition or prototype: its other names are its own
};

std::vector<Item> topLevelItems(const std::vector<Token>& tokens) {
  std::vector<Item> items;
  size_t begin = 0;
  int depth = 0;  // of (), [] and {}
  bool function = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (depth == 0 && t == "(" && !function) {
      // A function when "(" follows its name, and no "=" came first.
      bool assigned = false;
      for (size_t j = begin; j < i; ++j) assigned = assigned || tokens[j].text == "=";
      function = !assigned && i > begin + 1 && tokens[i - 1].kind == Kind::kWord;
    }
    if (t == "(" || t == "[" || t == "{") ++depth;
    if (t == ")" || t == "]" || t == "}") --depth;
    const bool endsFunction = function && depth == 0 && t == "}";
    if ((depth == 0 && t == ";") || endsFunction) {
      Item item{begin, i + 1, {}, false, function};
      if (function) {
        for (size_t j = begin; j < i; ++j) {
          if (tokens[j].text == "(") {
            item.defines.insert(tokens[j - 1].text);
            break;
          }
        }
      } else {
        // Each declarator: the last word before its "=" or "[" or its end.
        int d = 0;
        std::string last;
        bool inInit = false;
        for (size_t j = begin; j <= i; ++j) {
          const std::string& u = tokens[j].text;
          if (d == 0 && (u == "," || u == ";")) {
            if (!last.empty()) item.defines.insert(last);
            last.clear();
            inInit = false;
            continue;
          }
          if (u == "(" || u == "[" || u == "{") ++d;
          if (u == ")" || u == "]" || u == "}") --d;
          if (d == 0 && u == "=") inInit = true;
          if (d == 0 && !inInit && tokens[j].kind == Kind::kWord) last = u;
          if (u == "[" && d == 1) inInit = true;  // the array's size follows
          if (u == "struct") item.always = true;
        }
        if (item.defines.count("mm")) item.always = true;
      }
      if (item.defines.count("main")) item.always = true;
      if (item.defines.empty()) item.always = true;
      items.push_back(item);
      begin = i + 1;
      function = false;
    }
  }
  if (begin < tokens.size()) items.push_back({begin, tokens.size(), {}, true, false});
  return items;
}

// Only the items that main reaches, and `uniform int mm;`.
std::vector<Token> withoutUnreached(const std::vector<Token>& tokens) {
  const std::vector<Item> items = topLevelItems(tokens);
  std::vector<bool> kept(items.size(), false);
  std::set<std::string> reached;
  std::vector<size_t> work;
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].always) {
      kept[k] = true;
      work.push_back(k);
    }
  }
  while (!work.empty()) {
    const Item& item = items[work.back()];
    work.pop_back();
    for (size_t j = item.begin; j < item.end; ++j) {
      const Token& t = tokens[j];
      if (t.kind != Kind::kWord || (j > 0 && tokens[j - 1].text == ".")) continue;
      if (!reached.insert(t.text).second) continue;
      for (size_t k = 0; k < items.size(); ++k) {
        if (!kept[k] && items[k].defines.count(t.text)) {
          kept[k] = true;
          work.push_back(k);
        }
      }
    }
  }
  std::vector<Token> out;
  for (size_t k = 0; k < items.size(); ++k) {
    if (kept[k])
      out.insert(out.end(), tokens.begin() + items[k].begin, tokens.begin() + items[k].end);
  }
  return out;
}

bool isBuiltinType(const std::string& s) {
  static const std::set<std::string> types = {"float", "int",   "bool",  "vec2",  "vec3",
                                              "vec4",  "ivec2", "ivec3", "ivec4", "bvec2",
                                              "bvec3", "bvec4", "mat2",  "mat3",  "mat4"};
  return types.count(s) > 0;
}

// Local declarations whose name nothing reads again, when making the value
// has no effect: no call of the shader's own functions (which may write
// globals), no assignment, no ++ or --. `vec2 f = gl_FragCoord.xy / v.xy;`
// unused goes, and with it what only it used.
std::vector<Token> withoutUnusedLocals(const std::vector<Token>& tokens) {
  const std::set<std::string> kept = structMembers(tokens);
  std::vector<bool> drop(tokens.size(), false);
  for (const Item& item : topLevelItems(tokens)) {
    if (!item.function) continue;
    std::map<std::string, int> uses;
    for (size_t i = item.begin; i < item.end; ++i) {
      if (isShaderOwnName(tokens, i, kept)) ++uses[tokens[i].text];
    }
    int depth = 0;  // of () and []
    for (size_t i = item.begin + 1; i + 2 < item.end; ++i) {
      const std::string& t = tokens[i].text;
      const std::string& before = tokens[i - 1].text;
      const bool atStart = depth == 0 && (before == ";" || before == "{" || before == "}");
      if (t == "(" || t == "[") ++depth;
      if (t == ")" || t == "]") --depth;
      if (!atStart || !isBuiltinType(t) || tokens[i + 2].text != "=") continue;
      const Token& name = tokens[i + 1];
      if (!isShaderOwnName(tokens, i + 1, kept) || uses[name.text] != 1) continue;
      size_t end = i + 3;
      bool pure = true;
      int d = 0;
      for (; end < item.end && !(d == 0 && (tokens[end].text == ";" || tokens[end].text == ","));
           ++end) {
        const std::string& u = tokens[end].text;
        if (u == "(" || u == "[") ++d;
        if (u == ")" || u == "]") --d;
        const bool call =
            isShaderOwnName(tokens, end, kept) && end + 1 < item.end && tokens[end + 1].text == "(";
        if (call || u == "++" || u == "--" ||
            (u.size() >= 1 && u.back() == '=' && u != "==" && u != "<=" && u != ">=" &&
             u != "!=")) {
          pure = false;
        }
      }
      if (!pure || end >= item.end || tokens[end].text != ";") continue;
      for (size_t j = i; j <= end; ++j) drop[j] = true;
      i = end;
    }
  }
  std::vector<Token> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!drop[i]) out.push_back(tokens[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Short names: a..z, A..Z, then two characters, skipping what is taken.

std::string shortName(size_t n) {
  static const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string next = first + "0123456789_";
  if (n < first.size()) return std::string(1, first[n]);
  n -= first.size();
  std::string name;
  size_t width = 2;
  size_t count = first.size() * next.size();
  while (n >= count) {
    n -= count;
    ++width;
    count *= next.size();
  }
  for (size_t k = 1; k < width; ++k) {
    name.insert(name.begin(), next[n % next.size()]);
    n /= next.size();
  }
  name.insert(name.begin(), first[n]);
  return name;
}

// Names declared at the top level are one namespace: each gets a name of
// its own. The other names of a function (parameters, locals) need only
// differ from each other and from the top-level names the function itself
// uses, so every function starts again from the shortest.
void rename(std::vector<Token>* tokens) {
  std::vector<Token>& t = *tokens;
  const std::set<std::string> kept = structMembers(t);
  std::set<std::string> taken;  // names that stay as they are
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Kind::kWord && !isShaderOwnName(t, i, kept) &&
        (i == 0 || t[i - 1].text != ".")) {
      taken.insert(t[i].text);
    }
  }
  std::vector<std::string> pool;  // the usable short names, shortest first
  size_t next = 0;
  auto poolAt = [&](size_t k) {
    while (pool.size() <= k) {
      std::string s = shortName(next++);
      if (!taken.count(s) && !reservedNames().count(s) && s.find("__") == std::string::npos) {
        pool.push_back(s);
      }
    }
    return pool[k];
  };

  const std::vector<Item> items = topLevelItems(t);
  std::set<std::string> globals;
  for (const Item& item : items) {
    globals.insert(item.defines.begin(), item.defines.end());
    // What a declaration names is top-level too: a struct's type, say.
    for (size_t i = item.begin; i < item.end && !item.function; ++i) {
      if (isShaderOwnName(t, i, kept)) globals.insert(t[i].text);
    }
  }
  std::map<std::string, size_t> globalUses;
  std::vector<std::map<std::string, size_t>> localUses(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    for (size_t i = items[k].begin; i < items[k].end; ++i) {
      if (!isShaderOwnName(t, i, kept)) continue;
      if (items[k].function && !globals.count(t[i].text)) {
        ++localUses[k][t[i].text];
      } else {
        ++globalUses[t[i].text];
      }
    }
  }
  // The top-level names each function refers to.
  std::vector<std::set<std::string>> refers(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    for (size_t i = items[k].begin; i < items[k].end; ++i) {
      if (isShaderOwnName(t, i, kept) && globalUses.count(t[i].text)) {
        refers[k].insert(t[i].text);
      }
    }
  }
  // The most used first, each the shortest name that none of the names it
  // must differ from has yet.
  struct Name {
    std::string name;
    size_t uses;
    size_t item;  // of a local; items.size() for a top-level name
  };
  std::vector<Name> order;
  for (const auto& [name, count] : globalUses) order.push_back({name, count, items.size()});
  for (size_t k = 0; k < items.size(); ++k) {
    for (const auto& [name, count] : localUses[k]) order.push_back({name, count, k});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Name& a, const Name& b) { return a.uses > b.uses; });
  std::map<std::string, size_t> globalNames;  // name -> pool index
  std::vector<std::map<std::string, size_t>> localNames(items.size());
  // A local may hide a global variable the function does not use, but
  // never a function: not every GL takes a variable named like a function.
  std::set<std::string> functions;
  for (const Item& item : items) {
    if (item.function) functions.insert(item.defines.begin(), item.defines.end());
  }
  for (const Name& each : order) {
    std::set<size_t> busy;
    if (each.item == items.size()) {
      for (const auto& [name, index] : globalNames) busy.insert(index);
      for (size_t k = 0; k < items.size(); ++k) {
        if (!refers[k].count(each.name) && !functions.count(each.name)) continue;
        for (const auto& [name, index] : localNames[k]) busy.insert(index);
      }
    } else {
      for (const auto& [name, index] : localNames[each.item]) busy.insert(index);
      for (const auto& [name, index] : globalNames) {
        if (refers[each.item].count(name) || functions.count(name)) busy.insert(index);
      }
    }
    size_t index = 0;
    while (busy.count(index)) ++index;
    (each.item == items.size() ? globalNames : localNames[each.item])[each.name] = index;
  }
  for (size_t k = 0; k < items.size(); ++k) {
    for (size_t i = items[k].begin; i < items[k].end; ++i) {
      if (!isShaderOwnName(t, i, kept)) continue;
      const auto local = localNames[k].find(t[i].text);
      t[i].text = poolAt(local != localNames[k].end() ? local->second : globalNames[t[i].text]);
    }
  }
}

// ---------------------------------------------------------------------------
// A float literal in its shortest form of the same value: digits and a
// decimal exponent, written with the point where it is shortest or with
// an exponent when that is shorter.

bool isFloatLiteral(const std::string& s) {
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return false;
  return s.find_first_of(".eE") != std::string::npos;
}

std::string shortestFloat(const std::string& literal) {
  std::string mantissa = literal;
  long exponent = 0;
  const size_t e = literal.find_first_of("eE");
  if (e != std::string::npos) {
    mantissa = literal.substr(0, e);
    exponent = std::strtol(literal.c_str() + e + 1, nullptr, 10);
  }
  std::string digits;
  const size_t point = mantissa.find('.');
  if (point == std::string::npos) {
    digits = mantissa;
  } else {
    digits = mantissa.substr(0, point) + mantissa.substr(point + 1);
    exponent -= long(mantissa.size() - point - 1);
  }
  // The value is digits * 10^exponent.
  const size_t nonzero = digits.find_first_not_of('0');
  if (nonzero == std::string::npos) return "0.";
  digits = digits.substr(nonzero);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  const long size = long(digits.size());
  std::string best;
  if (exponent >= 0) {
    best = digits + std::string(size_t(exponent), '0') + ".";
    if (exponent > 0) {
      const std::string withExponent = digits + "e" + std::to_string(exponent);
      if (withExponent.size() < best.size()) best = withExponent;
    }
  } else if (-exponent <= size) {
    best = digits.substr(0, size_t(size + exponent)) + "." + digits.substr(size_t(size + exponent));
  } else {
    best = "." + std::string(size_t(-exponent - size), '0') + digits;
    const std::string withExponent = digits + "e" + std::to_string(exponent);
    if (withExponent.size() < best.size()) best = withExponent;
  }
  return best.size() <= literal.size() ? best : literal;
}

// ---------------------------------------------------------------------------
// Declarations of one type in a row become one: "float a;float b=a;" is
// "float a,b=a;", the same names in the same order, each in scope from the
// end of its own declarator as before. Only statements that begin a
// statement of their block (after ";", "{" or "}") and a built-in type
// with no qualifier but const: "uniform int mm;" stays as it is.

std::vector<Token> mergeDeclarations(const std::vector<Token>& tokens) {
  std::vector<Token> out;
  std::string openType;  // the type of the declaration `out` ends in, if it may go on
  int depth = 0;         // of () and []
  for (size_t i = 0; i < tokens.size();) {
    const bool atStart = depth == 0 && (i == 0 || tokens[i - 1].text == ";" ||
                                        tokens[i - 1].text == "{" || tokens[i - 1].text == "}");
    if (atStart) {
      size_t j = i;
      std::string type;
      if (tokens[j].text == "const") type = tokens[j++].text + " ";
      const bool declaration = j + 2 < tokens.size() && isBuiltinType(tokens[j].text) &&
                               tokens[j + 1].kind == Kind::kWord &&
                               !reservedNames().count(tokens[j + 1].text) &&
                               (tokens[j + 2].text == "=" || tokens[j + 2].text == ";" ||
                                tokens[j + 2].text == "," || tokens[j + 2].text == "[");
      if (declaration) {
        type += tokens[j].text;
        if (type == openType && !out.empty() && out.back().text == ";" &&
            tokens[i - 1].text == ";") {
          out.back().text = ",";
          i = j + 1;  // the type again goes
        }
        openType = type;
      } else {
        openType.clear();
      }
    }
    const std::string& t = tokens[i].text;
    if (t == "(" || t == "[") ++depth;
    if (t == ")" || t == "]") --depth;
    if (t == "{" || t == "}") openType.clear();
    out.push_back(tokens[i]);
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------

// The tokens as one line, with a space only where two would run together.
std::string join(const std::vector<Token>& tokens) {
  std::string text;
  for (const Token& t : tokens) {
    if (!text.empty()) {
      const std::string both = text.back() + t.text;
      Kind kind;
      // "/" before "/" or "*" would open a comment.
      const bool runTogether = tokenLength(both, 0, &kind) != 1 ||
                               (isWordChar(text.back()) && isWordChar(t.text[0])) || both == "//" ||
                               both == "/*";
      if (runTogether) text += ' ';
    }
    text += t.text;
  }
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the file only when its content changes, so that an unchanged text
// rebuilds nothing.
void writeIfChanged(const std::string& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == content) return;
    }
  }
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << content;
    if (!out) fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot write " + path);
}

// Runs the validator on `text` as a fragment shader; the lines it reports,
// or empty when it accepts the text.
bool validate(const std::string& validator, const std::string& scratch, const std::string& text,
              std::vector<std::string>* report) {
  writeIfChanged(scratch, text);
  const std::string command = "'" + validator + "' -S frag '" + scratch + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) fail("cannot run " + validator);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  std::remove(scratch.c_str());
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) report->push_back(line);
  return status == 0;
}

// "ERROR: 2:14: 'x' : undeclared identifier" as "path:14: error: 'x' :
// undeclared identifier", the source string being the source's number.
std::string locate(const std::string& line, const std::vector<Source>& sources) {
  for (const char* level : {"ERROR", "WARNING"}) {
    const std::string prefix = std::string(level) + ": ";
    if (line.rfind(prefix, 0) != 0) continue;
    unsigned source = 0;
    int at = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str() + prefix.size(), "%u:%d:%n", &source, &at, &consumed) == 2 &&
        consumed > 0 && source >= 1 && source <= sources.size()) {
      std::string message = line.substr(prefix.size() + size_t(consumed));
      while (!message.empty() && message.front() == ' ') message.erase(0, 1);
      while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) {
        message.pop_back();
      }
      // The validator's note that it stopped after the first fault says
      // nothing about the shader.
      if (message == "'' : compilation terminated") return "";
      return sources[source - 1].path + ":" + std::to_string(at) + ": " +
             (level[0] == 'E' ? "error: " : "warning: ") + message;
    }
  }
  return "";
}

constexpr char kHelp[] =
    "usage: pack_shader --name NAME -o OUT.cpp [--glsl OUT.glsl] [--keep-names] [--readable]\n"
    "                   [--validator PATH | --unchecked] SOURCE.glsl...\n"
    "\n"
    "Joins the GLSL sources in order into the one line of text the demo carries\n"
    "and writes it to OUT.cpp as the C++ constant host::NAME (and with --glsl the\n"
    "text alone to OUT.glsl). The sources are checked with the validator (a\n"
    "glslangValidator) and faults are reported at their file and line; then what\n"
    "main does not reach is dropped, the shader's own names are shortened, and\n"
    "comments and needless spaces go.\n"
    "\n"
    "  --keep-names   keep the names as written\n"
    "  --readable     keep names, literals and what main does not reach\n"
    "  --unchecked    pack without a validator\n";

int usage() {
  std::fputs(
      "usage: pack_shader --name NAME -o OUT.cpp [--glsl OUT.glsl] [--keep-names] [--readable]\n"
      "                   [--validator PATH | --unchecked] SOURCE.glsl...\n",
      stderr);
  return 2;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !isWordStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), isWordChar);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, output, glsl, validator;
  bool keepNames = false;
  bool readable = false;
  bool unchecked = false;
  std::vector<Source> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pack_shader: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--name") {
      name = value();
    } else if (arg == "-o") {
      output = value();
    } else if (arg == "--glsl") {
      glsl = value();
    } else if (arg == "--validator") {
      validator = value();
    } else if (arg == "--keep-names") {
      keepNames = true;
    } else if (arg == "--readable") {
      readable = true;
    } else if (arg == "--unchecked") {
      unchecked = true;
    } else if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "pack_shader: unknown option %s\n", arg.c_str());
      return usage();
    } else {
      sources.push_back({arg, ""});
    }
  }
  if (name.empty() || output.empty() || sources.empty()) return usage();
  if (!isIdentifier(name)) fail("--name " + name + " is not a C++ name");

  std::vector<Token> tokens;
  for (size_t k = 0; k < sources.size(); ++k) {
    sources[k].text = readFile(sources[k].path);
    tokenize(sources, k, &tokens);
  }

  // Without a main the packer would keep nothing, and the GL would say why
  // only when the demo starts.
  bool hasMain = false;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    hasMain = hasMain || (tokens[i].text == "main" && tokens[i + 1].text == "(");
  }
  if (!hasMain) {
    std::fprintf(stderr, "%s: error: no main: the shader needs a void main()\n",
                 sources.back().path.c_str());
    return 1;
  }

  // The readable sources as the validator reads them: each source string
  // numbered from 1, its lines its own.
  if (validator.empty()) {
    if (!unchecked) {
      std::fputs("pack_shader: warning: no glslangValidator; the shader is packed unchecked\n",
                 stderr);
    }
  } else {
    if (!std::filesystem::exists(validator)) fail("--validator " + validator + " does not exist");
    // The version the GL assumes without one, said aloud: the validator
    // reads a text that starts with #line as another language.
    std::string readableText = "#version 110\n";
    for (size_t k = 0; k < sources.size(); ++k) {
      // In this version the line after "#line N" is line N + 1.
      readableText += "#line 0 " + std::to_string(k + 1) + "\n" + sources[k].text + "\n";
    }
    std::vector<std::string> report;
    const bool accepted = validate(validator, output + ".check.frag", readableText, &report);
    int errors = 0;
    for (const std::string& line : report) {
      const std::string located = locate(line, sources);
      if (located.empty()) continue;
      std::fprintf(stderr, "%s\n", located.c_str());
      if (located.find(": error: ") != std::string::npos) ++errors;
    }
    if (!accepted) {
      if (errors == 0) {
        for (const std::string& line : report) std::fprintf(stderr, "%s\n", line.c_str());
      }
      fail("the shader does not compile");
    }
  }

  if (!readable) {
    tokens = withoutUnreached(withoutUnusedLocals(withoutUnreached(tokens)));
    for (Token& t : tokens) {
      if (t.kind == Kind::kNumber && isFloatLiteral(t.text)) t.text = shortestFloat(t.text);
    }
    if (!keepNames) rename(&tokens);
    tokens = mergeDeclarations(tokens);
  }
  const std::string text = join(tokens);

  // The packed text itself must compile too: a fault of the packer shows
  // here, not on the user's screen.
  if (!validator.empty()) {
    std::vector<std::string> report;
    if (!validate(validator, output + ".check.frag", "#version 110\n" + text + "\n", &report)) {
      for (const std::string& line : report) std::fprintf(stderr, "%s\n", line.c_str());
      fail("the packed text does not compile (--keep-names or --readable may show why): " + text);
    }
  }

  // Pieces of at most 100 characters, as adjacent literals, so that the
  // generated file stays readable.
  std::string content = "// Generated by pack_shader from the shader sources; do not edit.\n";
  content += "namespace host {\n\nextern const char " + name + "[];\nconst char " + name + "[] =\n";
  if (text.empty()) content += "    \"\"\n";
  for (size_t at = 0; at < text.size(); at += 100) {
    content += "    \"" + text.substr(at, 100) + "\"\n";
  }
  content += ";\n\n}  // namespace host\n";
  writeIfChanged(output, content);
  if (!glsl.empty()) writeIfChanged(glsl, text + "\n");
  return 0;
}
