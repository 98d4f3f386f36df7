// The options and exit statuses written once in ips/command/reference.h, against the real
// program's option parsers and helps, the manual page and the Windows zip's README.txt: an
// option or status added in one place and forgotten in another fails here.
#include "ips/command/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ips/format/registry.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

std::string Source(const std::string& path) {
  const Buf bytes = ReadFile(FromUtf8(std::string(IPS_SOURCE_DIR) + "/" + path));
  return std::string(bytes.begin(), bytes.end());
}

// Manual text as a reader sees it: font changes and escapes dropped, every run of blanks and
// line ends one space, in lower case.
std::string Plain(const std::string& troff) {
  std::string text = std::regex_replace(troff, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
  text = std::regex_replace(text, std::regex(R"(\\&)"), "");
  text = std::regex_replace(text, std::regex(R"((^|\n)\.[A-Z]+ ?)"), "$1");
  text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The manual's sections by their heading (".SH OPTIONS"), in troff.
std::map<std::string, std::string> Sections(const std::string& troff) {
  std::map<std::string, std::string> sections;
  std::string name;
  std::istringstream in(troff);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      name = line.substr(4);
      continue;
    }
    sections[name] += line + "\n";
  }
  return sections;
}

// Whether `word` stands in `text` as a word of its own.
bool HasWord(const std::string& text, const std::string& word) {
  const std::string escaped = std::regex_replace(word, std::regex(R"([.+?*()|])"), R"(\$&)");
  return std::regex_search(text, std::regex("(^|[^a-z0-9-])" + escaped + "($|[^a-z0-9])"));
}

// The entry of the section whose tag names `word` as a word of its own, as plain text.
std::string Entry(const std::string& section, const std::string& word) {
  const std::string escaped = std::regex_replace(word, std::regex(R"([.+?*()|])"), R"(\$&)");
  const std::regex alone("(^|[ ,])" + escaped + "($|[ ,])");
  std::istringstream in(section);
  std::string entry;
  bool inside = false, next = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".TP" || line.rfind(".SH", 0) == 0 || line == ".PP") {
      if (inside) return Plain(entry);
      next = line == ".TP";
      continue;
    }
    if (next) inside = std::regex_search(Plain(line), alone);
    next = false;
    if (inside) entry += line + "\n";
  }
  return inside ? Plain(entry) : "";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Command {
  const char* name;
  std::vector<std::string> before;  // what selects the command
  const std::vector<OptionDoc>& options;
  std::vector<std::string> paths;
};

std::vector<Command> Commands(const std::function<std::string(const std::string&)>& p) {
  return {{"apply", {}, ApplyOptionDocs(), {p("game.sfc"), p("fix.ips")}},
          {"--create", {"--create"}, CreateOptionDocs(), {p("a"), p("b"), p("made.bps")}},
          {"--info", {"--info"}, InfoOptionDocs(), {p("fix.ips")}}};
}

class Reference : public IpsTest {};

// Every option of the tables is one the program takes (by its name and its alias), and one
// that is not in them is refused: the parsers go by the tables.
TEST_F(Reference, TheParsersTakeTheOptionsOfTheTablesAndNoOther) {
  for (const Command& command : Commands([this](const std::string& n) { return P(n); })) {
    SCOPED_TRACE(command.name);
    std::vector<OptionDoc> given = command.options;
    for (const OptionDoc& o : command.options) {
      if (!o.alias.empty()) given.push_back({o.alias, o.argument, o.text, ""});
    }
    for (const OptionDoc& o : given) {
      std::vector<std::string> args = command.before;
      args.push_back(o.name);
      if (o.argument == "LAYOUT") args.push_back("headerless");
      if (o.argument == "FILE") args.push_back(P("given"));
      args.insert(args.end(), command.paths.begin(), command.paths.end());
      const ProcessResult r = Ips(args);
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << o.name << ": " << r.err;
    }
    std::vector<std::string> args = command.before;
    args.push_back("--not-in-the-table");
    args.insert(args.end(), command.paths.begin(), command.paths.end());
    const ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("unknown option"), std::string::npos) << r.err;
  }
}

TEST_F(Reference, TheManualHasEveryOptionStatusAndFormat) {
  const auto sections = Sections(Source("packaging/man/Ips.1"));
  ASSERT_TRUE(sections.count("OPTIONS") && sections.count("EXIT STATUS") &&
              sections.count("FORMATS"));
  for (const Command& command : Commands([](const std::string& n) { return n; })) {
    for (const OptionDoc& o : command.options) {
      for (const std::string& name : {o.name, o.alias}) {
        if (name.empty()) continue;
        EXPECT_NE(Entry(sections.at("OPTIONS"), name), "") << command.name << " " << name;
      }
    }
  }
  // The manual gives each status the reasons the helps give, word for word, and may add to
  // them.
  for (const ExitDoc& e : ExitDocs()) {
    const std::string number = std::to_string(static_cast<int>(e.status));
    const std::string entry = Entry(sections.at("EXIT STATUS"), number);
    ASSERT_NE(entry, "") << number;
    EXPECT_NE(entry.find(Lower(e.meaning + ": " + e.apply)), std::string::npos)
        << number << " in: " << entry;
    for (const std::string& reasons : {e.create, e.info}) {
      EXPECT_NE(entry.find(Lower(reasons)), std::string::npos) << number << " in: " << entry;
    }
  }
  const std::string force = Entry(sections.at("OPTIONS"), "--force");
  const std::string revert = Entry(sections.at("OPTIONS"), "--revert");
  for (const FormatEntry& format : Formats()) {
    const std::string name = Lower(format.name);
    EXPECT_NE(Entry(sections.at("FORMATS"), name), "") << name;
    EXPECT_TRUE(HasWord(Plain(sections.at("DESCRIPTION")), name)) << name;
    // --force's entry also names formats it cannot force, to say so.
    if (format.forces) {
      EXPECT_TRUE(HasWord(force, name)) << name << " in --force: " << force;
    }
    EXPECT_EQ(HasWord(revert, name), format.reverting != Reverting::kNever)
        << name << " in --revert: " << revert;
  }
  for (const MakerEntry& maker : Makers()) {
    for (const char* const* e = maker.extensions; *e; ++e) {
      EXPECT_NE(Entry(sections.at("OPTIONS"), "--create").find(std::string(".") + *e),
                std::string::npos)
          << *e;
    }
  }
}

TEST_F(Reference, TheHelpsHaveEveryOptionAndStatusInFiftyLines) {
  for (const Command& command : Commands([](const std::string& n) { return n; })) {
    SCOPED_TRACE(command.name);
    std::vector<std::string> args = command.before;
    args.push_back("--help");
    const ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 50);
    for (const OptionDoc& o : command.options) {
      EXPECT_NE(r.out.find("  " + (o.alias.empty() ? "" : o.alias + ", ") + o.name + " "),
                std::string::npos)
          << o.name;
    }
    for (const ExitDoc& e : ExitDocs()) {
      const std::string& reasons = command.before.empty()          ? e.apply
                                   : command.before[0] == "--info" ? e.info
                                                                   : e.create;
      const std::string line = "\n  " + std::to_string(static_cast<int>(e.status)) + " ";
      EXPECT_EQ(r.out.find(line) != std::string::npos, !reasons.empty()) << line;
    }
  }
  const std::string help = Lower(Ips({"--help"}).out);
  for (const FormatEntry& format : Formats()) {
    EXPECT_TRUE(HasWord(help, Lower(format.name))) << format.name;
  }
}

// The zip's README.txt lists every status with its meaning, in lines a console shows whole.
TEST_F(Reference, TheWindowsReadmeHasEveryStatus) {
  const std::string readme = Source("packaging/windows/README.txt");
  for (const ExitDoc& e : ExitDocs()) {
    const std::string number = std::to_string(static_cast<int>(e.status));
    const std::string line =
        "\n  " + number + std::string(4 - number.size(), ' ') + e.meaning + ":";
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace patcher::test
