// What a curl transfer reports, delivered on the main thread (CHttpMgr implements it).
#pragma once

#include "commonlib/thread/RefPtr.h"

class CCurlBase;
class ProtoValue;

class CurlListener {
 public:
  // The transfer finished; `code` is libcurl's result code.
  virtual void OnDone(const CRefPtr<CCurlBase>& transfer, int code) = 0;
  virtual void OnReceived(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) = 0;
  virtual void OnSent(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) = 0;
  // One header block (a null `headers` for an error status).
  virtual void OnHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers) = 0;
  // The transfer was taken out of the worker before it finished.
  virtual void OnRemoved(const CRefPtr<CCurlBase>& transfer) = 0;
  // The transfer is in the worker's multi handle.
  virtual void OnAdded(const CRefPtr<CCurlBase>& transfer) = 0;

 protected:
  virtual ~CurlListener() = default;
};
