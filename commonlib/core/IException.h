// IException: base of the program's two exception types (file wrapper, value type).
// Carries a code, a message and the source position of the throw, and can render
// and log itself.
#pragma once

#include <cstdint>
#include <string>

class IException {
 public:
  IException(int32_t code, std::string message);
  IException(const IException&) = default;
  IException& operator=(const IException&) = default;
  virtual ~IException();

  // "[Exception]<file>(<line>): code:<code> errMsg:<message>".
  virtual void Format(std::string& out) const;
  // Hook called by Trace with the rendered line; the base accepts it.
  virtual bool OnTrace(const std::string& line);
  // Logs the rendered line at level ERRO through both loggers, then calls OnTrace.
  virtual bool Trace();

  void SetSource(const char* file, int32_t line);

  int32_t GetCode() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }
  const std::string& GetMessage() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const std::string& GetSourceFile() const { return sourceFile_; }
  int32_t GetSourceLine() const { return sourceLine_; }

 private:
  int32_t code_;
  std::string message_;
  std::string sourceFile_;
  int32_t sourceLine_ = 0;
};
