// xphost: run a session on a drawing, or let a person type one.
//
//   xphost run SCRIPT [--drawing IN.json] [--out OUT.json] [--plugin PATH] [--trace]
//   xphost repl [--drawing IN.json] [--out OUT.json] [--plugin PATH] [--trace]
//   xphost info [--plugin PATH]
//   xphost check [--plugin PATH] [--seed N] [--junit FILE] [--in-process]
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "xphost/check.h"
#include "xphost/host.h"

#ifndef XPHOST_DEFAULT_PLUGIN
// Applies only when the build has not defined a path of its own; --plugin overrides either one.
#define XPHOST_DEFAULT_PLUGIN "dorna.so"
#endif

namespace {

const char* kUsage =
    "usage: xphost run SCRIPT [--drawing IN.json] [--out OUT.json] [--plugin PATH] [--trace]\n"
    "       xphost repl [--drawing IN.json] [--out OUT.json] [--plugin PATH] [--trace]\n"
    "       xphost info [--plugin PATH]\n"
    "       xphost check [--plugin PATH] [--seed N] [--junit FILE] [--in-process]\n"
    "options: --continue-later  call continuations after ReqData has returned\n"
    "         --move-block      move the layer block on every resize\n";

// Returns 2 so that main can return the call directly; failures after the arguments were accepted
// return 1 instead.
int usage(const std::string& msg) {
  std::fprintf(stderr, "xphost: %s\n%s", msg.c_str(), kUsage);
  return 2;
}

// Binary mode keeps line ends and byte offsets as they are in the file. On false, *text is
// untouched and the callers report errno at once, before another call can change it.
bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// "line N: message" from the host becomes "FILE:N: message".
std::string located(const std::string& file, const std::string& err) {
  if (err.rfind("line ", 0) == 0) {
    size_t colon = err.find(':');
    if (colon != std::string::npos) return file + ":" + err.substr(5, colon - 5) + err.substr(colon);
  }
  return file + ": " + err;
}

// A person at the terminal: the host's prompt, then a typed line.
class Terminal : public xphost::LineSource {
 public:
  // Blank lines and # comments are swallowed here and the prompt is shown again. They still count
  // in no_, so *lineNo is the number of the line as typed.
  bool next(const std::string& prompt, std::string* line, int* lineNo) override {
    for (;;) {
      std::fputs(prompt.c_str(), stdout);
      std::fflush(stdout);
      std::string l;
      // End of input ends the session like QUIT; the newline keeps whatever the terminal prints
      // next off the prompt's line.
      if (!std::getline(std::cin, l)) {
        std::fputs("\n", stdout);
        return false;
      }
      no_++;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      size_t a = l.find_first_not_of(" \t");
      if (a == std::string::npos || l[a] == '#') continue;
      // QUIT counts only at the main prompt, so at any other prompt the word is passed on as an
      // answer. The text compared here has to stay equal to the host's main prompt.
      if (prompt == "xphost> " && (l.substr(a) == "QUIT" || l.substr(a) == "quit")) return false;
      *line = l;
      *lineNo = no_;
      return true;
    }
  }
  bool interactive() const override { return true; }

 private:
  int no_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The check command parses its own options, so it is taken out before the option loop below
  // could reject them.
  if (argc > 1 && std::string(argv[1]) == "check")
    return xphost::checkMain(std::vector<std::string>(argv + 2, argv + argc), XPHOST_DEFAULT_PLUGIN);
  if (argc < 2) return usage("no command");
  std::string cmd = argv[1];
  std::string script, drawing, out, plugin = XPHOST_DEFAULT_PLUGIN;
  bool trace = false;
  xphost::Options opt;
  int i = 2;
  if (cmd == "run") {
    // A leading dash means an option stands where the script should be, as in "run --trace".
    if (argc < 3 || argv[2][0] == '-') return usage("run needs a script");
    script = argv[2];
    i = 3;
  } else if (cmd != "repl" && cmd != "info") {
    return usage("unknown command \"" + cmd + "\"");
  }
  for (; i < argc; i++) {
    std::string a = argv[i];
    // An option without its value matches no branch below and ends in the usage message. The
    // following word is taken as the value whatever it looks like.
    bool hasValue = i + 1 < argc;
    if (a == "--drawing" && hasValue && cmd != "info")
      drawing = argv[++i];
    else if (a == "--out" && hasValue && cmd != "info")
      out = argv[++i];
    else if (a == "--plugin" && hasValue)
      plugin = argv[++i];
    else if (a == "--trace")
      trace = true;
    else if (a == "--continue-later")
      opt.continueLater = true;
    else if (a == "--move-block")
      opt.moveBlockOnResize = true;
    else
      return usage("unknown or incomplete option \"" + a + "\"");
  }

  xphost::Host host(opt);
  bool repl = cmd == "repl";
  // Lines of kind 'r' appear only with --trace and lines of kind 't' in every mode. Other kinds
  // are left out in the repl.
  host.onLine = [&](char kind, const std::string& line) {
    if (kind == 'r') {
      if (trace) std::printf("  trace: %s\n", line.c_str());
    } else if (kind == 't' || !repl) {
      std::printf("%s\n", line.c_str());
    }
  };

  std::string err;
  std::string scriptText;
  // Script and drawing are read before the plugin is loaded, so an unreadable input ends the run
  // without loading it.
  if (cmd == "run" && !readFile(script, &scriptText)) {
    std::fprintf(stderr, "%s:1: cannot read the script: %s\n", script.c_str(), std::strerror(errno));
    return 1;
  }
  if (!drawing.empty()) {
    std::string text;
    if (!readFile(drawing, &text)) {
      std::fprintf(stderr, "%s:1: cannot read the drawing: %s\n", drawing.c_str(), std::strerror(errno));
      return 1;
    }
    if (!host.loadDrawing(text, &err)) {
      std::fprintf(stderr, "%s\n", located(drawing, err).c_str());
      return 1;
    }
  }
  if (!host.load(plugin, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 1;
  }

  int status = 0;
  if (cmd == "info") {
    if (!host.runScript("INFO", &err)) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      status = 1;
    }
  } else if (cmd == "run") {
    if (!host.runScript(scriptText, &err)) {
      // Pushes out the transcript first, so the error comes after the lines that led to it when
      // both streams share a terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", located(script, err).c_str());
      status = 1;
    }
  } else {
    std::printf("xphost: type a command (HELP lists them), QUIT to end\n");
    Terminal term;
    // Status stays 0 here, so --out is written when the terminal session ends.
    host.runSession(term, &err);
  }
  // A failed script writes no drawing, which leaves an existing output file as it was.
  if (status == 0 && !out.empty()) {
    std::ofstream o(out, std::ios::binary);
    o << host.saveDrawing();
    if (!o) {
      std::fprintf(stderr, "%s:1: cannot write the drawing\n", out.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  host.unload();
  return status;
}
