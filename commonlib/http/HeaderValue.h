// One header of an answer, as the HTTP layer hands the headers over (an object of name
// to value), looked up by name without regard to letter case, as HTTP names compare.
#pragma once

#include <string>

#include "commonlib/core/ProtoValue.h"

// The value of header `name`; empty when the answer has none.
std::string HeaderValue(const ProtoValue& headers, const char* name);
