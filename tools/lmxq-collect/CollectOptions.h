// CollectOptions: lmxq-collect's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lmxq-collect/CollectServer.h"

struct CollectOptions {
  ServerOptions server;
  std::string stateDir;  // default $STATE_DIRECTORY, else ~/.local/state/lmxq-collect
  std::string database;  // default sqlite:<stateDir>/collect.sqlite
  std::vector<std::string> keyFiles;
  std::vector<std::string> keys;  // GAME=KEY
  std::string pseudonymKeyFile;   // default <stateDir>/pseudonym.key
  bool rawPersonalData = false;
  int64_t retentionDays = 90;  // 0 keeps reports for ever
  int64_t purgeEverySeconds = 3600;
  bool help = false;
  bool version = false;
};

// False with a message for the user when the command line is wrong.
bool ParseCollectOptions(const std::vector<std::string>& args, CollectOptions& options, std::string& error);

const char* CollectUsage();
