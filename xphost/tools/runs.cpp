// What a run tells its user beyond the transcript.
#include "xphost/tools/runs.h"

#include <cstdio>
#include <memory>

#include "xphost/tools/check_gen.h"

namespace xphost {

namespace {

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Zero counts are still printed, except the other changes. Added and erased carry no noun because
// they read on from the entities before them.
std::string runSummaryLine(const SessionSummary& s, const std::string& out) {
  std::string line = plural(s.changed, "entity", "entities") + " changed, " + std::to_string(s.added) + " added, " +
                     std::to_string(s.erased) + " erased, " + plural(s.layersAdded, "layer", "layers") + " added, ";
  // Zero tests false here, so a run without other changes drops the whole phrase.
  if (long o = s.other) line += plural(o, "other change", "other changes") + ", ";
  line += plural((long)s.warnings.size(), "warning", "warnings");
  if (s.written) return line + "; written to " + out;
  return line + (out.empty() ? "; nothing written (no --out)" : "; nothing written");
}

std::string strictError(const SessionSummary& s) {
  return plural((long)s.warnings.size(), "warning", "warnings") + " (--strict)";
}

// The command name is compared exactly, case included, and `dxf` matters to DELNOTES alone.
std::string unchangedReason(const std::string& command, bool dxf) {
  if (command == "DELNOTES") return dxf ? "a DXF drawing has no notes" : "the drawing has no notes";
  if (command == "FIXLAYER") return "the layers are already in order";
  return "";
}

// ---------------------------------------------------------------------------
// The prompts.

namespace {

// Answers each request as it comes, from what the drawing holds: the
// session's first line is the command, every later one the answer of the
// request just asked; the session ends when the command does.
class Answerer : public LineSource {
 public:
  // Keeps a reference to `facts` and the pointer `out`, so both must outlive the session.
  Answerer(std::string command, const gen::Facts& facts, CommandPrompts* out)
      : command_(std::move(command)), facts_(facts), out_(out) {}

  // Called by the host when a command asks; a null `req` stands for the colour dialog. It records
  // the prompt with its answer and sets `pending_`, which lets the following `next` hand that
  // answer out.
  void asked(const DataReq* req, const std::string& prompt) {
    Prompt p;
    p.prompt = prompt;
    if (req) {
      p.subKind = req->subKind;
      p.kind = req->kind;
      p.flags = req->flags;
    } else {
      p.colourDialog = true;
    }
    // A command that keeps asking is let go after a number of answers.
    p.answer = out_->prompts.size() >= kMostRequests ? "ESC" : answerFor(p);
    out_->prompts.push_back(p);
    pending_ = true;
  }

  // The first call gives the command and needs no request; each later one uses up the answer that
  // `asked` stored last.
  bool next(const std::string&, std::string* line, int* lineNo) override {
    *lineNo = ++no_;
    if (no_ == 1) {
      *line = command_;
      return true;
    }
    // Nothing was asked since the last line, so there is no answer to give and the input ends.
    if (!pending_) return false;
    pending_ = false;
    *line = out_->prompts.back().answer;
    return true;
  }

 private:
  // The size is compared before the prompt is added: requests 1 to 32 get real answers, and from
  // the 33rd on each gets ESC.
  static constexpr size_t kMostRequests = 32;

  std::string answerFor(const Prompt& p) const {
    // Takes the first known value, or the fallback when the drawing has none: {7, 9} gives "7", an
    // empty list with fallback 0 gives "0".
    auto first = [](const std::vector<int>& v, int otherwise) { return std::to_string(v.empty() ? otherwise : v[0]); };
    if (p.colourDialog) return first(facts_.colours, 1);
    switch (p.subKind) {
      case REQ_REAL:
      case REQ_HOSTVAL: return "0.5";
      case REQ_STRING:
        if (p.flags & REQF_LAYERNAME) return "NEWLAYER";
        if (p.flags & REQF_VARNAME) return "v";
        return "text";
      case REQ_SELECT: return "all";
      case REQ_PICK: return first(facts_.ids, 0);
      case REQ_COLOR: return first(facts_.colours, 1);
      case REQ_LAYER: return first(facts_.layerNrs, 1);
      case REQ_LSTYLE: return first(facts_.lstyles, 1);
      case REQ_FSTYLE: return first(facts_.fstyles, 1);
      default: return "1";
    }
  }

  std::string command_;
  const gen::Facts& facts_;
  CommandPrompts* out_;
  bool pending_ = false;
  int no_ = 0;
};

}  // namespace

// Lists the commands with one host, then runs each in its own. A failed load returns false and
// leaves the entries gathered so far in `out`; a failed session only fills that command's `error`,
// and the loop goes on.
bool commandPrompts(const std::string& plugin, const Options& opt, std::vector<CommandPrompts>* out,
                    std::string* err) {
  std::vector<std::string> names;
  {
    Host h(opt);
    if (!h.load(plugin, err)) return false;
    names = h.commandNames();
    h.unload();
  }
  for (const std::string& name : names) {
    // A host of its own for each command: the drawing as generated.
    Options o = opt;
    o.keepLogs = false;
    Host h(o);
    if (!h.load(plugin, err)) return false;
    // Seeded anew in each round, so every command starts from the same generator state.
    gen::Rng rng(1);
    gen::Facts facts;
    gen::Shape shape;
    shape.minEntities = 4;
    shape.minLayers = 2;
    if (!h.loadDrawing(gen::drawing(rng, shape, &facts), err)) return false;
    CommandPrompts c;
    c.command = name;
    Answerer answers(name, facts, &c);
    // Must be set before the session runs: without it no answer would ever be pending and the
    // input would end at the first request.
    h.setOnAsk([&](const DataReq* req, const std::string& prompt) { answers.asked(req, prompt); });
    std::string e;
    if (!h.runSession(answers, &e)) c.error = e;
    h.unload();
    // Moved only now, since `answers` writes into `c` through a pointer during the session.
    out->push_back(std::move(c));
  }
  return true;
}

// The sub-kind gives the value and the kind adds how it may be entered: REQ_LAYER with KIND_LIST
// gives "a layer number or name, typed or chosen from a list".
std::string answerKinds(const Prompt& p) {
  // Returns before the switch because a colour dialog has no request, and its sub-kind, kind and
  // flags stay 0.
  if (p.colourDialog) return "the colour dialog: a colour number, or ESC for none";
  std::string what;
  switch (p.subKind) {
    case REQ_REAL: what = "a real number"; break;
    case REQ_HOSTVAL: what = "a line width or unit value (a real number)"; break;
    case REQ_STRING:
      what = p.flags & REQF_LAYERNAME ? "a new layer's name (at most 255 characters)"
             : p.flags & REQF_VARNAME ? "a macro variable's name (at most 127 characters)"
                                      : "a text (at most 127 characters)";
      break;
    case REQ_SELECT: what = "a selection: all, none or entity ids"; break;
    case REQ_PICK: what = "an entity id, or none"; break;
    case REQ_INT: what = "an integer"; break;
    case REQ_COLOR: what = "a colour number"; break;
    case REQ_LAYER: what = "a layer number or name"; break;
    case REQ_LSTYLE: what = "a line style number"; break;
    case REQ_FSTYLE: what = "a fill style number"; break;
    default: what = "sub-kind " + std::to_string(p.subKind);
  }
  if (p.kind == KIND_DIALOG) what += ", or the host's dialog for it";
  else if (p.kind == KIND_LIST) what += ", typed or chosen from a list";
  else if (p.kind == KIND_PICK) what += ", picked in the drawing";
  return what;
}

// Gathers everything before printing, so on failure standard output stays empty and the code is 1.
// A command that stopped with an error is listed and still leaves the code 0.
int printPrompts(const std::string& plugin, const Options& opt) {
  std::vector<CommandPrompts> all;
  std::string err;
  if (!commandPrompts(plugin, opt, &all, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 1;
  }
  std::printf("The requests of each command in the order the plug-in makes them, as recorded on a run that\n"
              "answers each with the value shown; ESC cancels any of them.\n");
  for (const CommandPrompts& c : all) {
    std::printf("\n%s\n", c.command.c_str());
    if (c.prompts.empty()) std::printf("  asks nothing\n");
    for (size_t i = 0; i < c.prompts.size(); i++) {
      const Prompt& p = c.prompts[i];
      std::printf("  %zu. %s: %s (answered %s)\n", i + 1, quoted(p.prompt).c_str(), answerKinds(p).c_str(),
                  quoted(p.answer).c_str());
    }
    if (!c.error.empty()) std::printf("  stopped: %s\n", c.error.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace xphost
