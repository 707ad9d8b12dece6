// ProtoValueException: thrown on misuse of ProtoValue accessors.
// Codes: 1 index out of range, 2 key access on a non-object, 3 wrong kind for a typed accessor.
#pragma once

#include "commonlib/core/IException.h"

class ProtoValueException : public IException {
 public:
  ProtoValueException(int32_t code, std::string message) : IException(code, std::move(message)) {}
  ~ProtoValueException() override = default;
};
