// OBaseStream: byte output (response bodies, the download data file). A failing
// implementation records an error pair (et, ec) that the caller can log.
#pragma once

#include <cstddef>
#include <cstdint>

class OBaseStream {
 public:
  virtual ~OBaseStream() = default;
  // Bytes written (all of `length`) or -1.
  virtual int Write(const void* data, size_t length) = 0;
  virtual void Close() = 0;
  // Discards everything written so far.
  virtual void Reset() = 0;

  // Last failure: et is the kind (1 system/file, 3 the program's own), ec the code.
  int32_t GetErrorType() const { return et_; }
  int32_t GetErrorCode() const { return ec_; }

 protected:
  void SetError(int32_t et, int32_t ec) {
    et_ = et;
    ec_ = ec;
  }
  void ClearError() { SetError(0, 0); }

 private:
  int32_t ec_ = 0;
  int32_t et_ = 0;
};
