#include <cstdio>
#include <string>

#include "xphost/host.h"

#ifndef XPHOST_DEFAULT_PLUGIN
#define XPHOST_DEFAULT_PLUGIN "dorna.so"
#endif

int main(int argc, char** argv) {
  std::string plugin = XPHOST_DEFAULT_PLUGIN;
  std::string cmd = argc > 1 ? argv[1] : "info";
  for (int i = 2; i + 1 < argc; i++)
    if (std::string(argv[i]) == "--plugin") plugin = argv[i + 1];
  xphost::Host host;
  std::string err;
  if (!host.load(plugin, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 1;
  }
  if (cmd == "info") host.runScript("INFO", &err);
  for (auto& line : host.transcript()) std::printf("%s\n", line.c_str());
  host.unload();
  return 0;
}
