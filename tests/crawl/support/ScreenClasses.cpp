/*
 * Finds the program's screen classes by reading its sources as text, with regular expressions
 * rather than a parser. One walk over the program's folders gathers each class's bases, the file
 * that declares it and the names of classes created somewhere. Only after the whole walk are the
 * bases followed up to ViewController, since a class and its base may stand in different files.
 */
#include "tests/crawl/support/ScreenClasses.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace crawl {

namespace {

// The folders the program is built from; tests and tools are not.
constexpr const char* kProgramFolders[] = {"iPad", "whiteboard", "platform", "engine", "messaging"};
constexpr const char* kBase = "ViewController";

// Comments go first, so a class named in one counts neither as declared nor as made. A line
// comment leaves its line break; a block comment without an end drops the rest of the text.
std::string withoutComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "public platform::ui::ViewController" -> "ViewController".
std::string baseName(std::string base) {
  static const std::regex access(R"(^\s*(public|protected|private|virtual)\s+)");
  // Two passes, as each strips one leading word: "public virtual Base" needs both.
  for (int i = 0; i < 2; ++i) base = std::regex_replace(base, access, "");
  // Template arguments go before the namespace: the other way round, "Base<ns::Item>" would be cut
  // at the inner "::" and leave "Item>".
  if (size_t angle = base.find('<'); angle != std::string::npos) base.erase(angle);
  if (size_t colons = base.rfind("::"); colons != std::string::npos) base.erase(0, colons + 2);
  while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
  return base;
}

}  // namespace

std::map<std::string, ScreenClass> screenClasses(const std::string& sourceRoot) {
  namespace fs = std::filesystem;
  // class Name [final] : bases {
  static const std::regex declaration(R"(\b(?:class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?:([^{;]*)\{)");
  // make_shared<ns::Name>(...), make<Name>(...), new ns::Name(...)
  static const std::regex making(R"((?:make_shared|make)\s*<\s*(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)\s*>|\bnew\s+(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)\s*[({])");
  std::map<std::string, std::set<std::string>> bases;
  std::map<std::string, std::string> declaredIn;
  std::set<std::string> made;
  for (const char* folder : kProgramFolders) {
    fs::path root = fs::path(sourceRoot) / folder;
    std::error_code error;
    // A folder that can't be opened sets the error and is passed over, leaving the others to be
    // read.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const fs::path& p = it->path();
      if (p.extension() != ".h" && p.extension() != ".cpp") continue;
      std::ifstream in(p);
      std::stringstream whole;
      whole << in.rdbuf();
      std::string text = withoutComments(whole.str());
      for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m) {
        std::string name = (*m)[1];
        std::stringstream list((*m)[2].str());
        std::string base;
        while (std::getline(list, base, ',')) bases[name].insert(baseName(base));
        // A header's path replaces a source file's, whichever is read first.
        if (p.extension() == ".h" || !declaredIn.count(name)) declaredIn[name] = fs::relative(p, sourceRoot).string();
      }
      for (std::sregex_iterator m(text.begin(), text.end(), making), end; m != end; ++m)
        made.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    }
  }
  // Names carry no namespace, so classes of the same name share one entry and could form a loop;
  // the depth bound ends it. A base not declared with bases of its own in these folders ends the
  // climb with false, unless it is ViewController itself.
  std::function<bool(const std::string&, int)> derives = [&](const std::string& name, int depth) {
    if (depth > 20) return false;
    auto it = bases.find(name);
    if (it == bases.end()) return false;
    for (const auto& b : it->second)
      if (b == kBase || derives(b, depth + 1)) return true;
    return false;
  };
  std::map<std::string, ScreenClass> out;
  // A base class that is only derived from, never created, is no screen and stays out.
  for (const auto& [name, ignored] : bases)
    if (made.count(name) && derives(name, 0)) out[name] = {name, declaredIn[name]};
  return out;
}

}  // namespace crawl
