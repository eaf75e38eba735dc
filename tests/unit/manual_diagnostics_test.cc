// The manual page's DIAGNOSTICS section and the messages in the sources stay in step: every
// text the program prints through Print() (and the interrupt message its signal handlers write)
// has an entry there, and every entry is a text the program prints. A new message therefore
// needs its entry, and a message whose words change needs its entry changed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// ---- The sources: a small lexer, enough for string literals, identifiers and brackets.

struct Token {
  enum Kind { kString, kIdentifier, kPunct } kind;
  std::string text;  // a string literal's bytes, escapes resolved
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); i++) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    char e = body[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'x': {
        int v = 0;
        while (i + 1 < body.size() && HexValue(body[i + 1]) >= 0) v = v * 16 + HexValue(body[++i]);
        out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
               k++)
            v = v * 8 + (body[++i] - '0');
          out += static_cast<char>(v);
        } else {
          out += e;  // \\ \" \' \?
        }
    }
  }
  return out;
}

std::vector<Token> Lex(const std::string& src) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      if (c == '"') tokens.push_back({Token::kString, Unescape(src.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
        j++;
      tokens.push_back({Token::kIdentifier, src.substr(i, j - i)});
      i = j;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c)))
        tokens.push_back({Token::kPunct, std::string(1, c)});
      i++;
    }
  }
  return tokens;
}

// The texts of the first argument of every Print(...) call (both sides of a "?:" choice),
// the interrupt message (kMessage) of the signal handlers, and the format of every notice of
// a wait (WaitNotice name(...)). Adjacent literals join.
std::vector<std::string> MessagesIn(const std::string& src) {
  std::vector<Token> t = Lex(src);
  std::vector<std::string> found;
  for (size_t i = 0; i + 1 < t.size(); i++) {
    bool print = t[i].kind == Token::kIdentifier && t[i].text == "Print" && t[i + 1].text == "(";
    bool message = t[i].kind == Token::kIdentifier && t[i].text == "kMessage";
    bool notice = t[i].kind == Token::kIdentifier && t[i].text == "WaitNotice" &&
                  i + 2 < t.size() && t[i + 1].kind == Token::kIdentifier && t[i + 2].text == "(";
    if (!print && !message && !notice) continue;
    size_t j = i + (print ? 2 : notice ? 3 : 1);
    if (message) {
      while (j < t.size() && t[j].kind != Token::kString && t[j].text != ";") j++;
    }
    int depth = 0;
    std::string text;
    bool in_text = false;
    for (; j < t.size(); j++) {
      const Token& k = t[j];
      if (k.kind == Token::kString) {
        text += k.text;
        in_text = true;
        continue;
      }
      if (in_text) found.push_back(text), text.clear(), in_text = false;
      if (k.text == "(") depth++;
      if (k.text == ")" && depth-- == 0) break;
      if ((k.text == "," || k.text == ";") && depth == 0) break;
    }
    if (in_text) found.push_back(text);
  }
  return found;
}

std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A message line: literal text and printf conversions.
struct Piece {
  bool conversion;
  char kind;         // the conversion letter
  std::string text;  // literal text
};

std::vector<Piece> Pieces(const std::string& line) {
  std::vector<Piece> out;
  std::string lit;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] != '%') {
      lit += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      lit += '%';
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < line.size() && std::strchr("-+ #0123456789.hlz", line[j])) j++;
    if (!lit.empty()) out.push_back({false, 0, lit}), lit.clear();
    out.push_back({true, j < line.size() ? line[j] : '?', ""});
    i = j;
  }
  if (!lit.empty()) out.push_back({false, 0, lit});
  return out;
}

// Each line of a message, blanks squeezed, as the manual page is to show it.
std::vector<std::string> MessageLines(const std::string& message) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : message + "\n") {
    if (c == '\n' || c == '\r') {
      line = Squeeze(line);
      size_t lead = line.find_first_not_of(' ');
      if (lead != std::string::npos) lines.push_back(line.substr(lead));
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// ---- The manual page: the tags of DIAGNOSTICS, italic runs marked with \x01 ... \x02.

const char kItalicOn = '\x01', kItalicOff = '\x02';

std::string RoffText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    if (e == '-')
      out += '-';
    else if (e == 'e')
      out += '\\';
    else if (e == ' ')
      out += ' ';
    else if (e == '&') {
    } else if (e == '(' && i + 2 < s.size()) {
      std::string name = s.substr(i + 1, 2);
      out += name == "aq" ? "'" : name == "lq" || name == "rq" ? "\"" : "?";
      i += 2;
    } else {
      out += '\\';
      out += e;
    }
  }
  return out;
}

std::vector<std::string> MacroArgs(const std::string& rest) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == ' ') {
      i++;
    } else if (rest[i] == '"') {
      size_t j = rest.find('"', i + 1);
      if (j == std::string::npos) j = rest.size();
      args.push_back(rest.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      size_t j = rest.find(' ', i);
      if (j == std::string::npos) j = rest.size();
      args.push_back(rest.substr(i, j - i));
      i = j;
    }
  }
  return args;
}

// A tag line of .TP as text: .B joins its words with blanks, the alternating macros (.BI,
// .IR, ...) join them without; italic words are marked.
std::string TagText(const std::string& line) {
  std::string macro = line.substr(0, line.find(' '));
  std::string rest = line.size() > macro.size() ? line.substr(macro.size() + 1) : "";
  std::vector<std::string> args = MacroArgs(rest);
  std::string out;
  if (macro == ".B" || macro == ".I") {
    for (size_t i = 0; i < args.size(); i++) out += (i ? " " : "") + args[i];
    if (macro == ".I") out = kItalicOn + out + kItalicOff;
  } else if (macro.size() == 3 && macro[0] == '.') {
    for (size_t i = 0; i < args.size(); i++) {
      bool italic = macro[1 + i % 2] == 'I';
      out += italic ? kItalicOn + RoffText(args[i]) + kItalicOff : RoffText(args[i]);
    }
    return Squeeze(out);
  } else {
    out = line;
  }
  return Squeeze(RoffText(out));
}

std::vector<std::string> DiagnosticsTags(const std::string& page) {
  std::vector<std::string> tags;
  std::istringstream in(page);
  bool inside = false, tag_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) inside = line == ".SH DIAGNOSTICS";
    if (!inside) continue;
    if (tag_next) tags.push_back(TagText(line));
    tag_next = line == ".TP";
  }
  return tags;
}

// Does the tag show the message line? Literal text must be the same; a conversion stands
// for an italic word, or for digits when the page gives the value; "%c" (the bell after the
// syntax error) need not be shown.
bool Shows(const std::vector<Piece>& pieces, size_t p, const std::string& tag, size_t t) {
  if (p == pieces.size()) return t == tag.size();
  const Piece& piece = pieces[p];
  if (!piece.conversion)
    return tag.compare(t, piece.text.size(), piece.text) == 0 &&
           Shows(pieces, p + 1, tag, t + piece.text.size());
  if (piece.kind == 'c' && Shows(pieces, p + 1, tag, t)) return true;
  if (t < tag.size() && tag[t] == kItalicOn) {
    size_t end = tag.find(kItalicOff, t);
    return end != std::string::npos && end > t + 1 && Shows(pieces, p + 1, tag, end + 1);
  }
  for (size_t e = t; e < tag.size() && std::isdigit(static_cast<unsigned char>(tag[e])); e++)
    if (Shows(pieces, p + 1, tag, e + 1)) return true;
  return false;
}

std::string Visible(std::string s) {
  for (char& c : s)
    if (c == kItalicOn || c == kItalicOff) c = '_';
  return s;
}

TEST(ManualDiagnostics, EveryMessageHasAnEntryAndEveryEntryIsAMessage) {
  std::set<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(SIFTOUT_SOURCE_DIR "/src")) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    for (const std::string& message : MessagesIn(ReadFile(entry.path().string())))
      for (const std::string& line : MessageLines(message)) lines.insert(line);
  }
  // The extraction itself must work, or the check below would pass on nothing.
  ASSERT_TRUE(lines.count("Syntax Error !%c")) << "messages not found in the sources";
  ASSERT_TRUE(lines.count("Interrupted !"));

  std::vector<std::string> tags = DiagnosticsTags(ReadFile(SIFTOUT_SOURCE_DIR "/docs/siftout.1"));
  ASSERT_FALSE(tags.empty()) << "the manual page has no DIAGNOSTICS entries";
  std::vector<bool> tag_used(tags.size(), false);
  for (const std::string& line : lines) {
    std::vector<Piece> pieces = Pieces(line);
    bool shown = false;
    for (size_t i = 0; i < tags.size(); i++)
      if (Shows(pieces, 0, tags[i], 0)) shown = tag_used[i] = true;
    EXPECT_TRUE(shown) << "docs/siftout.1, DIAGNOSTICS: no entry for \"" << line << "\"";
  }
  for (size_t i = 0; i < tags.size(); i++)
    EXPECT_TRUE(tag_used[i]) << "docs/siftout.1, DIAGNOSTICS: \"" << Visible(tags[i])
                             << "\" is no message the program prints";
}

TEST(ManualDiagnostics, TagsAndMessagesAreReadAsWritten) {
  // The readers on small samples: a choice of two texts, joined literals, escapes, and the
  // manual's alternating fonts.
  std::vector<std::string> m = MessagesIn(
      "Print(x > 0 ? \"A %s\\n\" : \"B\" \" %d\\n\", f(a, \"no\"));\n"
      "// Print(\"in a comment\");\n"
      "static const char kMessage[] = \"\\nStop !\\n\";\n");
  EXPECT_EQ(m, (std::vector<std::string>{"A %s\n", "B %d\n", "\nStop !\n"}));
  EXPECT_EQ(MessageLines("\t  Now : %lld %s\n\nNext\r"),
            (std::vector<std::string>{"Now : %lld %s", "Next"}));
  EXPECT_EQ(TagText(".BI \"Unable to open file : \" path"),
            std::string("Unable to open file : ") + kItalicOn + "path" + kItalicOff);
  EXPECT_EQ(TagText(".B Access Denied !"), "Access Denied !");
  EXPECT_EQ(TagText(".B \"KeyWord too long !!! Max = 39\""), "KeyWord too long !!! Max = 39");

  const std::string path_tag = TagText(".BI \"Unable to open file : \" path");
  EXPECT_TRUE(Shows(Pieces("Unable to open file : %s"), 0, path_tag, 0));
  // A conversion stands for an italic word only: the other wording is another entry.
  EXPECT_FALSE(Shows(Pieces("Unable to open file %s"), 0, path_tag, 0));
  EXPECT_TRUE(Shows(Pieces("Max = %d"), 0, "Max = 49", 0));
  EXPECT_FALSE(Shows(Pieces("Max = %d"), 0, "Max = 49!", 0));
  EXPECT_TRUE(Shows(Pieces("Syntax Error !%c"), 0, "Syntax Error !", 0));
}

}  // namespace
