// Resume records written by hand for tests, beside a data file: either as the engine
// saves them (with their check key "ck") or as an older engine did (without it).
#pragma once

#include <string>

#include "commonlib/core/ProtoValue.h"

namespace testsupport {

// Writes `record` to `recordFile`; `checked` adds the check key as the engine does.
bool SaveRecord(const std::string& recordFile, const ProtoValue& record, bool checked);

}  // namespace testsupport
