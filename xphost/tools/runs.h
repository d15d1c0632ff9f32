// What a run tells its user beyond the transcript: the summary line of a
// run on one drawing, why a command changed nothing, the error --strict
// gives, and the prompts of the plug-in's commands.
#pragma once

#include <string>
#include <vector>

#include "xphost/runtime/host.h"
#include "xphost/tools/batch.h"

namespace xphost {

// "3 entities changed, 0 added, 0 erased, 1 layer added, 2 warnings;
// written to OUT" (or "nothing written (no --out)").
std::string runSummaryLine(const SessionSummary& s, const std::string& out);

// "2 warnings (--strict)": why a drawing with warnings fails with --strict.
std::string strictError(const SessionSummary& s);

// Why a command of the plug-in changed nothing where the host knows it
// from the command and the drawing's format; empty otherwise.
std::string unchangedReason(const std::string& command, bool dxf);

// One request a command made, as the host saw it.
struct Prompt {
  bool colourDialog = false;  // the colour dialog (GetColorNr), not a request
  uint32_t subKind = 0, kind = 0, flags = 0;
  std::string prompt;  // as formed
  std::string answer;  // the answer the run gave it
};
struct CommandPrompts {
  std::string command;
  std::vector<Prompt> prompts;
  std::string error;  // a host error that stopped the run, or empty
};

// Runs each command of the plug-in on a small generated drawing, answering
// each request with a value that keeps the command going, and records the
// requests in the order the plug-in makes them.  False with a message when
// the plug-in does not load.
bool commandPrompts(const std::string& plugin, const Options& opt, std::vector<CommandPrompts>* out,
                    std::string* err);

// What an answer to a request may be, e.g. "a colour number, or the
// host's colour dialog".
std::string answerKinds(const Prompt& p);

// `xphost info --prompts`: the list on standard output; the exit code.
int printPrompts(const std::string& plugin, const Options& opt);

}  // namespace xphost
