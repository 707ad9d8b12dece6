// The text of lmxq-setup --help: every option, what hidden mode does, where the program
// installs and logs, and the exit codes.
#pragma once

const char* SetupUsageText();
